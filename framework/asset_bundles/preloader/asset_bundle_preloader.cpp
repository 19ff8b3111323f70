#include "framework/asset_bundles/preloader/asset_bundle_preloader.h"

#include <algorithm>
#include <deque>
#include <limits>

#include "framework/asset_bundles/list/asset_bundles_settings.h"
#include "framework/asset_bundles/loader/basic_delegates.h"
#include "framework/asset_bundles/loader/detail/step_wake.h"
#include "framework/asset_bundles/loader/text_download.h"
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
    explicit FrameClock(const platform::Clock& source) : source_(&source), utc_(source.UtcNow()) {}
    void Tick(const platform::FrameTime& frameTime) { utc_ = frameTime ? *frameTime : source_->UtcNow(); }
    platform::Ticks UtcNow() const override { return utc_; }
    platform::Ticks LocalNow() const override { return source_->LocalNow(); }

private:
    const platform::Clock* source_;
    platform::Ticks utc_;
};

// One of the run's download places: a routine waiting to take its first
// step, or one running on the slot's own runner.
struct Slot {
    explicit Slot(const platform::Clock& clock) : runner(clock) {}
    platform::FrameTaskRunner runner;
    platform::FrameTask waiting;
    bool Empty() const { return waiting.IsEmpty() && runner.RunningCount() == 0; }
};

// True when the next frame would do nothing for any slot: none to refill
// and every routine parked, none woken or due.
bool AllSlotsWait(const std::vector<std::unique_ptr<Slot>>& slots, bool queueEmpty) {
    for (const auto& slot : slots) {
        if (!slot->waiting.IsEmpty() || !slot->runner.HasNothingDue()) return false;
        if (!queueEmpty && slot->runner.RunningCount() == 0) return false;
    }
    return true;
}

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
    auto obtained = std::make_shared<std::optional<PreloadList>>();
    auto innerFailed = [preloadFailed](const std::string&, int code, const std::string& reason, VelderStatus status) {
        preloadFailed(code, reason, status);
    };
    auto get = DownloadPreloadList(
        connectionId, std::move(headers), listUrl,
        [this, obtained, preloadFailed, innerFailed](const std::string& id, int code,
                                                     const ResponseHeaders& responseHeaders, const std::string& text) {
            httpResponseHandlingDelegate(
                id, responseHeaders, code, HttpData{text}, std::string(),
                [obtained, preloadFailed, code](const std::string&, const HttpData& data) {
                    auto read = ReadPreloadList(DataAsText(data));
                    if (const auto* failure = std::get_if<PreloadListReadFailure>(&read))
                        return preloadFailed(code, failure->reason, VelderStatus{});
                    *obtained = std::get<PreloadList>(std::move(read));
                },
                innerFailed);
        },
        [this, innerFailed](const std::string& id, int code, const std::string& reason,
                            const ResponseHeaders& responseHeaders) {
            httpResponseHandlingDelegate(id, responseHeaders, code, HttpData{std::string()}, reason,
                                         [](const std::string&, const HttpData&) {}, innerFailed);
        },
        timeoutSec);
    co_yield std::move(get);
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
    std::deque<platform::FrameTask> queue;
    for (const auto& name : kept) {
        if (loader->IsAssetBundleCachedOnMemory(name)) loader->UnloadOnMemoryAssetBundle(name);
        const AssetBundleInfo entry = loader->AssetBundleInfoFromBundleName(name);
        const std::int64_t size = std::max<std::int64_t>(0, entry.size);
        auto succeeded = [counts, progress, bytesProgress, size, bytesTotal](const std::string&) {
            ++counts->currentDownloadCount;
            counts->bytesDone += size;
            if (progress)
                progress(counts->currentDownloadCount * 100.0 / counts->totalLoadingFrameTasksCount * 0.01);
            if (bytesProgress) bytesProgress(counts->bytesDone, bytesTotal);
        };
        queue.push_back(loader->LoadAssetBundleThenNotUse(name, entry.crc, AssetBundleLoader::ParseHash(entry.hash),
                                                          false, std::move(succeeded), bundlePreloadFailed,
                                                          std::nullopt, false, nullptr));
    }
    counts->totalLoadingFrameTasksCount = static_cast<int>(queue.size());
    FrameClock frameClock(*clock);
    std::vector<std::unique_ptr<Slot>> slots;
    for (int i = 0; i < maxParallelCount; ++i) slots.push_back(std::make_unique<Slot>(frameClock));
    // Raised by any slot's parked routine when its signal comes.
    const auto slotWoken = std::make_shared<detail::StepWake>();
    for (auto& slot : slots) slot->runner.SetWakeNotice([slotWoken] { slotWoken->Raise(); });

    platform::FrameTime frameTime;  // this frame's time, once a runner gave one
    while (true) {
        frameClock.Tick(frameTime);
        for (auto& slot : slots) {
            if (slot->Empty() && !queue.empty()) {
                slot->waiting = std::move(queue.front());
                queue.pop_front();
            }
        }
        for (auto& slot : slots) {
            if (!slot->waiting.IsEmpty()) {
                slot->runner.Start(std::move(slot->waiting));
                slot->waiting = platform::FrameTask{};
            } else if (slot->runner.RunningCount() != 0) {
                slot->runner.RunFrame();
            }
        }
        // A slot whose routine ended in this frame takes the next one now, so
        // its download starts in this frame rather than the next. The slots
        // are refilled in their order after every slot has had its step, as
        // the next frame's first pass would have: the callbacks come in the
        // same order, a frame earlier. One such start per slot and frame
        // keeps the frame's work bounded.
        bool running = false;
        for (auto& slot : slots) {
            if (slot->Empty() && !queue.empty()) {
                slot->runner.Start(std::move(queue.front()));
                queue.pop_front();
            }
            running = running || slot->runner.RunningCount() != 0;
        }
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
    auto decision = std::make_shared<Decision>();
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
    TextDownload download{std::move(connectionId), std::move(requestHeader), url, MAX_PRELOAD_LIST_BYTES, timeoutSec,
                          "timeout to download preload list:" + url,
                          "failed to download preload list:" + url + " was not downloaded."};
    return DownloadTextFrameTask(*clock, *http, std::move(download), std::move(succeeded), std::move(failed));
}

}  // namespace VelderFramework
