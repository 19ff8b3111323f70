#include "framework/asset_bundles/preloader/asset_bundle_preloader.h"

#include <algorithm>
#include <deque>
#include <limits>

#include "framework/asset_bundles/list/asset_bundles_settings.h"
#include "framework/asset_bundles/loader/basic_delegates.h"
#include "framework/asset_bundles/loader/detail/step_wake.h"
#include "framework/asset_bundles/loader/text_download.h"
#include "platform/bundles/bundle_transfer_lane.h"
#include "platform/device/guid.h"
#include "platform/tasks/frame_task_runner.h"

namespace VelderFramework {

namespace {

// The slots' runners read the time once per frame each; this clock holds
// one reading per preload frame for all of them, the frame's own time where
// the runner of the preload gives one (a frame of a run that downloads
// mostly just looks at its slots).
class FrameClock : public platform::Clock {
public:
    // Reads the source at once, so UtcNow has a value even before the first Tick.
    explicit FrameClock(const platform::Clock& source) : source_(&source), utc_(source.UtcNow()) {}
    void Tick(const platform::FrameTime& frameTime) { utc_ = frameTime ? *frameTime : source_->UtcNow(); }
    platform::Ticks UtcNow() const override { return utc_; }
    // Not held like the UTC time: each call asks the source.
    platform::Ticks LocalNow() const override { return source_->LocalNow(); }

private:
    const platform::Clock* source_;
    platform::Ticks utc_;
};

// What one bundle's routine reported, kept until every routine its slot
// started before it has reported: a slot's callbacks come in the order of
// its bundles, as when it ran one routine at a time.
struct Report {
    std::function<void()> outcome;  // set when the routine reported
    bool ended = false;             // the routine is gone, reported or not
};

// Marks its report ended when the routine goes, also when a step of it threw.
struct EndMark {
    explicit EndMark(std::shared_ptr<Report> marked) : report(std::move(marked)) {}
    std::shared_ptr<Report> report;
    EndMark(const EndMark&) = delete;
    EndMark& operator=(const EndMark&) = delete;
    ~EndMark() { report->ended = true; }
};

platform::FrameTask Reporting(platform::FrameTask routine, std::shared_ptr<Report> report) {
    const EndMark mark(std::move(report));
    co_yield std::move(routine);
}

// A slot runs its current routine and the next ones: theirs have their
// requests made and waiting in the run's lane, so that a transfer starts on
// the network thread as soon as one ended, not in a later frame. The lane
// keeps maxParallelCount transfers on the network at a time. Two ahead keep
// the lane fed between frames as long as a transfer takes half a frame.
constexpr std::size_t kRoutinesPerSlot = 3;

// One of the run's download places: a routine waiting to take its first
// step, or the routines running on the slot's own runner.
struct Slot {
    Slot(const platform::Clock& clock, std::shared_ptr<platform::BundleTransferLane> runLane)
        : lane(std::move(runLane)), runner(clock) {}
    // The run's; before the runner, so that the routines (and their requests) go first.
    std::shared_ptr<platform::BundleTransferLane> lane;
    platform::FrameTaskRunner runner;
    platform::FrameTask waiting;
    std::deque<std::shared_ptr<Report>> reports;  // of the routines started here, in start order
    bool Empty() const { return waiting.IsEmpty() && runner.RunningCount() == 0; }
    // Calls what the routines reported, in their order, up to the first still running.
    void Deliver() {
        while (!reports.empty() && (reports.front()->outcome || reports.front()->ended)) {
            const auto outcome = std::move(reports.front()->outcome);
            reports.pop_front();
            if (outcome) outcome();
        }
    }
};

// True when the next frame would do nothing for any slot: none to fill
// and every routine parked, none woken or due.
bool AllSlotsWait(const std::vector<std::unique_ptr<Slot>>& slots, bool queueEmpty) {
    for (const auto& slot : slots) {
        if (!slot->waiting.IsEmpty() || !slot->runner.HasNothingDue()) return false;
        if (!queueEmpty && slot->runner.RunningCount() < kRoutinesPerSlot) return false;
    }
    return true;
}

// Closes the lane when it goes.
struct LaneClosing {
    explicit LaneClosing(std::shared_ptr<platform::BundleTransferLane> closed) : lane(std::move(closed)) {}
    LaneClosing(const LaneClosing&) = delete;
    LaneClosing& operator=(const LaneClosing&) = delete;
    ~LaneClosing() { lane->Close(); }
    std::shared_ptr<platform::BundleTransferLane> lane;
};

// Empty when no slot has a deadline; the run's wait then ends by the signal alone.
std::optional<platform::Ticks> EarliestDeadline(const std::vector<std::unique_ptr<Slot>>& slots) {
    std::optional<platform::Ticks> earliest;
    for (const auto& slot : slots) {
        const auto deadline = slot->runner.EarliestDeadline();
        if (deadline && (!earliest || *deadline < *earliest)) earliest = deadline;
    }
    return earliest;
}

// `bytes` absent: more than a signed 64-bit count holds.
std::string FitText(std::size_t count, std::optional<std::int64_t> bytes, std::uint64_t free) {
    const std::string needed =
        bytes ? std::to_string(*bytes) : "more than " + std::to_string(std::numeric_limits<std::int64_t>::max());
    return "not enough storage space to preload " + std::to_string(count) + " bundles: " + needed + " bytes needed, " +
           std::to_string(free) + " bytes free. unable to start preload.";
}

}  // namespace

AssetBundlePreloader::AssetBundlePreloader(PreloadListGetRequestHeaderDelegate requestHeader,
                                           HttpResponseHandlingDelegate responseHandling, const platform::Clock& clock_,
                                           platform::HttpClient& http_)
    : httpResponseHandlingDelegate(std::move(responseHandling)),
      preloadListGetRequestHeaderDelegate(std::move(requestHeader)),
      clock(&clock_),
      http(&http_) {
    if (!preloadListGetRequestHeaderDelegate) preloadListGetRequestHeaderDelegate = BasicRequestHeaderDelegate();
    if (!httpResponseHandlingDelegate) httpResponseHandlingDelegate = BasicResponseHandlingDelegate();
}

platform::FrameTask AssetBundlePreloader::Preload(AssetBundleLoader* loader, std::string listUrl,
                                                  OnBeforePreloading onBeforePreloading, Progress progress, Done done,
                                                  PreloadFailed preloadFailed, BundlePreloadFailed bundlePreloadFailed,
                                                  int maxParallelCount, double timeoutSec,
                                                  BytesProgress bytesProgress) {
    // The loader is only passed on here, but testing it now avoids fetching a list that could not
    // be run. The frame yielded first keeps preloadFailed from being called in the task's first
    // step.
    if (maxParallelCount < 1 || !loader) {
        co_yield platform::NextFrame{};
        preloadFailed(-1,
                      maxParallelCount < 1 ? "maxParallelCount is negative or 0. unable to start preload."
                                           : "attached AssetBundleLoader is null. unable to start preload.",
                      VelderStatus{});
        co_return;
    }
    const std::string connectionId =
        std::string(AssetBundlesSettings::ASSETBUNDLES_PRELOADLIST_PREFIX) + platform::NewGuid();
    RequestHeaders headers = preloadListGetRequestHeaderDelegate(listUrl, RequestHeaders{});
    // Filled by the response callbacks and read after the download; it stays empty when the list
    // was refused or could not be parsed.
    auto obtained = std::make_shared<std::optional<PreloadList>>();
    // Adapts the delegate's failure callback to preloadFailed, which takes no connection id.
    auto innerFailed = [preloadFailed](const std::string&, int code, const std::string& reason, VelderStatus status) {
        preloadFailed(code, reason, status);
    };
    auto get = DownloadPreloadList(
        connectionId, std::move(headers), listUrl,
        [this, obtained, preloadFailed, innerFailed](const std::string& id, int code,
                                                     const ResponseHeaders& responseHeaders, const std::string& text) {
            // A 2xx answer is not yet a success: the delegate may still refuse it. It has to call
            // back before this routine resumes, because the result is looked at only once.
            httpResponseHandlingDelegate(
                id, responseHeaders, code, HttpData{text}, std::string(),
                [obtained, preloadFailed, code](const std::string&, const HttpData& data) {
                    // A parse failure is reported with the HTTP code of the answer, so
                    // preloadFailed can receive 200 together with a reader's reason.
                    auto read = ReadPreloadList(DataAsText(data));
                    if (const auto* failure = std::get_if<PreloadListReadFailure>(&read))
                        return preloadFailed(code, failure->reason, VelderStatus{});
                    *obtained = std::get<PreloadList>(std::move(read));
                },
                innerFailed);
        },
        [this, innerFailed](const std::string& id, int code, const std::string& reason,
                            const ResponseHeaders& responseHeaders) {
            // Failed requests pass through the delegate too, so it can fill in the status. There
            // is no text to parse, hence the empty data and the success callback that stores
            // nothing.
            httpResponseHandlingDelegate(id, responseHeaders, code, HttpData{std::string()}, reason,
                                         [](const std::string&, const HttpData&) {}, innerFailed);
        },
        timeoutSec);
    co_yield std::move(get);
    // Without a list the run ends here and done is not called.
    if (!*obtained) co_return;
    auto run = Preload(loader, std::move(*obtained), std::move(onBeforePreloading), std::move(progress),
                       std::move(done), std::move(preloadFailed), std::move(bundlePreloadFailed), maxParallelCount,
                       std::move(bytesProgress));
    co_yield std::move(run);
}

platform::FrameTask AssetBundlePreloader::Preload(AssetBundleLoader* loader, std::optional<PreloadList> preloadList,
                                                  OnBeforePreloading onBeforePreloading, Progress progress, Done done,
                                                  PreloadFailed preloadFailed, BundlePreloadFailed bundlePreloadFailed,
                                                  int maxParallelCount, BytesProgress bytesProgress) {
    const char* refusal = maxParallelCount < 1 ? "maxParallelCount is negative or 0. unable to start preload."
                          : !loader            ? "attached AssetBundleLoader is null. unable to start preload."
                          : !preloadList       ? "preloadList is null. unable to start preload."
                                               : nullptr;
    if (refusal) {
        co_yield platform::NextFrame{};
        preloadFailed(-1, refusal, VelderStatus{});
        co_return;
    }

    // Expand: each known name, then its direct dependencies; first occurrences
    // kept. A dependency without a usable entry is left out, as bundle loads
    // leave it out: it could only fail, and the run would count it.
    const auto whole = loader->GetWholeBundleNames();
    std::vector<std::string> expanded;
    auto add = [&expanded](const std::string& name) {
        if (std::find(expanded.begin(), expanded.end(), name) == expanded.end()) expanded.push_back(name);
    };
    for (const auto& name : preloadList->bundleNames) {
        if (std::find(whole.begin(), whole.end(), name) == whole.end()) continue;
        add(name);
        for (const auto& dependency : loader->AssetBundleInfoFromBundleName(name).dependsBundleNames)
            if (!AssetBundleInfo::IsEmpty(loader->AssetBundleInfoFromBundleName(dependency))) add(dependency);
    }

    // Filter: neither on storage nor open in memory.
    std::vector<std::string> kept;
    std::vector<std::int64_t> sizes;
    // Listed sizes come from the host: a total past what 64 bits hold is
    // absent, and such a run does not fit.
    std::optional<std::int64_t> listedTotal = 0;
    for (const auto& name : expanded) {
        if (loader->IsAssetBundleCachedOnStorage(name) || loader->IsAssetBundleCachedOnMemory(name)) continue;
        kept.push_back(name);
        sizes.push_back(std::max<std::int64_t>(0, loader->AssetBundleInfoFromBundleName(name).size));
        if (listedTotal && sizes.back() > std::numeric_limits<std::int64_t>::max() - *listedTotal) listedTotal.reset();
        else if (listedTotal) *listedTotal += sizes.back();
    }

    // What the run would fetch must fit, or nothing is fetched.
    if (!kept.empty() && (!listedTotal || !loader->StorageCache().Fits(sizes))) {
        preloadFailed(-1, FitText(kept.size(), listedTotal, loader->StorageCache().FreeSpace()), VelderStatus{});
        co_return;
    }
    const std::int64_t bytesTotal = listedTotal.value_or(0);

    auto go = std::make_shared<bool>(false);
    auto ask = shouldContinuePreloading(kept, std::move(onBeforePreloading), go);
    co_yield std::move(ask);
    if (!*go) {
        done();
        co_return;
    }

    // Prepare one routine per kept bundle.
    struct Counts {
        int currentDownloadCount = 0;
        int totalLoadingFrameTasksCount = 0;
        std::int64_t bytesDone = 0;
    };
    auto counts = std::make_shared<Counts>();
    // Each routine is made as it enters a slot, with the slot's lane and
    // its report; what it reads of its entry is read here.
    using MakeRoutine = std::function<platform::FrameTask(std::shared_ptr<platform::BundleTransferLane>,
                                                          std::shared_ptr<Report>)>;
    std::deque<MakeRoutine> queue;
    for (const auto& name : kept) {
        if (loader->IsAssetBundleCachedOnMemory(name)) loader->UnloadOnMemoryAssetBundle(name);
        const AssetBundleInfo entry = loader->AssetBundleInfoFromBundleName(name);
        const std::int64_t size = std::max<std::int64_t>(0, entry.size);
        auto succeeded = [counts, progress, bytesProgress, size, bytesTotal] {
            ++counts->currentDownloadCount;
            counts->bytesDone += size;
            if (progress)
                progress(counts->currentDownloadCount * 100.0 / counts->totalLoadingFrameTasksCount * 0.01);
            if (bytesProgress) bytesProgress(counts->bytesDone, bytesTotal);
        };
        queue.push_back([loader, name, crc = entry.crc, hash = AssetBundleLoader::ParseHash(entry.hash), succeeded,
                         bundlePreloadFailed](std::shared_ptr<platform::BundleTransferLane> lane,
                                              std::shared_ptr<Report> report) {
            auto routine = loader->LoadAssetBundleThenNotUse(
                name, crc, hash, false, [report, succeeded](const std::string&) { report->outcome = succeeded; },
                [report, bundlePreloadFailed](const std::string& bundleName, AssetBundleLoadError error,
                                              const std::string& reason, VelderStatus status) {
                    report->outcome = [bundlePreloadFailed, bundleName, error, reason, status] {
                        bundlePreloadFailed(bundleName, error, reason, status);
                    };
                },
                std::nullopt, false, nullptr, std::move(lane));
            return Reporting(std::move(routine), std::move(report));
        });
    }
    counts->totalLoadingFrameTasksCount = static_cast<int>(queue.size());
    // The next routine, into `slot`.
    auto take = [&queue](Slot& slot) {
        auto report = std::make_shared<Report>();
        slot.reports.push_back(report);
        auto routine = queue.front()(slot.lane, std::move(report));
        queue.pop_front();
        return routine;
    };
    FrameClock frameClock(*clock);
    std::vector<std::unique_ptr<Slot>> slots;
    // The run's transfers, maxParallelCount at a time: the routines run
    // ahead of them wait in it and start as transfers end, in the order the
    // slots took them, each sent from the done notice of the one before.
    const auto lane = std::make_shared<platform::BundleTransferLane>(static_cast<std::size_t>(maxParallelCount));
    for (int i = 0; i < maxParallelCount; ++i) slots.push_back(std::make_unique<Slot>(frameClock, lane));
    // A run that is stopped drops its routines: the lane, closed first, then
    // sends none of the waiting transfers while the routines before them go.
    const LaneClosing closing(lane);
    // Raised by any slot's parked routine when its signal comes.
    const auto slotWoken = std::make_shared<detail::StepWake>();
    for (auto& slot : slots) slot->runner.SetWakeNotice([slotWoken] { slotWoken->Raise(); });

    platform::FrameTime frameTime;  // this frame's time, once a runner gave one
    while (true) {
        frameClock.Tick(frameTime);
        for (auto& slot : slots)
            if (slot->Empty() && !queue.empty()) slot->waiting = take(*slot);
        for (auto& slot : slots) {
            if (!slot->waiting.IsEmpty()) {
                slot->runner.Start(std::move(slot->waiting));
                slot->waiting = platform::FrameTask{};
            } else if (slot->runner.RunningCount() != 0) {
                slot->runner.RunFrame();
            }
            slot->Deliver();
        }
        // A slot with room takes its next routines now, after every slot has
        // had its step, so that a routine that ended in this frame is
        // followed in this frame rather than the next, and the routines
        // after the current one have their transfers waiting in the lane.
        // At most kRoutinesPerSlot starts per slot and frame keep the
        // frame's work bounded.
        bool running = false;
        // Round by round, one routine more in every slot that has room.
        for (std::size_t depth = 1; depth <= kRoutinesPerSlot && !queue.empty(); ++depth) {
            for (auto& slot : slots) {
                if (slot->runner.RunningCount() >= depth || queue.empty()) continue;
                slot->runner.Start(take(*slot));
                slot->Deliver();
            }
        }
        for (const auto& slot : slots) running = running || slot->runner.RunningCount() != 0;
        if (!running && queue.empty()) break;
        // While every slot waits, so does the run, untouched by the frames:
        // it wakes in the frame in which a slot's routine is woken (its
        // signal, or the earliest deadline), the frame the slot would have
        // resumed it in.
        const platform::FrameSignal& woken = slotWoken->Arm();
        if (AllSlotsWait(slots, queue.empty()))
            frameTime = co_yield platform::WaitForSignal{woken, EarliestDeadline(slots)};
        else
            frameTime = co_yield platform::NextFrameWithTime{};
    }
    // Every bundle was fetched or failed: the run is complete, also when
    // failures kept the successes' fraction below 1 or there was nothing to fetch.
    if (progress && (counts->totalLoadingFrameTasksCount == 0 ||
                     counts->currentDownloadCount != counts->totalLoadingFrameTasksCount))
        progress(1.0);
    done();
}

platform::FrameTask AssetBundlePreloader::shouldContinuePreloading(std::vector<std::string> willLoadBundleNames,
                                                                   OnBeforePreloading onBeforePreloading,
                                                                   std::shared_ptr<bool> go) {
    struct Decision {
        bool determined = false;
        bool go = false;
    };
    // Shared with both answer callbacks, so a late call by the caller still finds it alive after
    // this task ended.
    auto decision = std::make_shared<Decision>();
    // The caller may answer inside this call or frames later. If both callbacks are called before
    // the next look, the last one wins; if neither is, the task keeps waiting, as it has no time
    // limit.
    onBeforePreloading(
        willLoadBundleNames,
        [decision] {
            decision->determined = true;
            decision->go = true;
        },
        [decision] {
            decision->determined = true;
            decision->go = false;
        });
    // At least one frame passes between the question and the answer's use.
    do {
        co_yield platform::NextFrame{};
    } while (!decision->determined);
    *go = decision->go;
}

platform::FrameTask AssetBundlePreloader::DownloadPreloadList(std::string connectionId,
                                                              std::optional<RequestHeaders> requestHeader,
                                                              std::string url, GetSucceeded succeeded, GetFailed failed,
                                                              double timeoutSec) {
    // The url is copied, not moved, because the two message texts after it still read it.
    TextDownload download{std::move(connectionId), std::move(requestHeader), url, MAX_PRELOAD_LIST_BYTES, timeoutSec,
                          "timeout to download preload list:" + url,
                          "failed to download preload list:" + url + " was not downloaded."};
    return DownloadTextFrameTask(*clock, *http, std::move(download), std::move(succeeded), std::move(failed));
}

}  // namespace VelderFramework
