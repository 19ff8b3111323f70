#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace VelderFramework::detail::files {

// The files that asynchronous operations of one store hold open. Linux has no
// share modes, so "opened without sharing" is kept here: a path can be claimed
// once at a time. Shared by the store and its jobs in flight, so a job may
// outlive the store that started it.
class OpenPaths : public std::enable_shared_from_this<OpenPaths> {
public:
    // Holds one path until released or destroyed.
    class Claim {
    public:
        Claim(std::shared_ptr<OpenPaths> owner, std::string key) noexcept
            : owner_(std::move(owner)), key_(std::move(key)) {}
        Claim(Claim&& other) noexcept = default;
        Claim& operator=(Claim&& other) noexcept;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim() { Release(); }

        void Release() noexcept;

    private:
        std::shared_ptr<OpenPaths> owner_;
        std::string key_;
    };

    static std::shared_ptr<OpenPaths> Create() { return std::shared_ptr<OpenPaths>(new OpenPaths()); }

    // Absent when the path is already claimed. Paths are compared in their
    // absolute, lexically normal form, so "d/./f" and "d/f" are the same file.
    std::optional<Claim> TryClaim(const std::filesystem::path& path);

private:
    OpenPaths() = default;
    void release(const std::string& key) noexcept;

    std::mutex mutex_;
    std::set<std::string> held_;
};

}  // namespace VelderFramework::detail::files
