#pragma once

namespace VelderFramework::Connections::Udp::detail {

// A self-pipe that lets one thread wake another out of poll(): Signal makes
// ReadHandle readable for good.
class WakePipe {
public:
    WakePipe();  // throws std::system_error
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    void Signal() const;
    int ReadHandle() const { return read_; }

private:
    int read_ = -1;
    int write_ = -1;
};

}  // namespace VelderFramework::Connections::Udp::detail
