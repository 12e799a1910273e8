// Debian's tgt as a real SSC target for the tests: tgtd on 127.0.0.1 at a
// free port, with its own management socket in a temporary folder, and one
// iSCSI target whose LUNs are tape images made by tgtimg. Every wait is
// bounded; stop() ends the daemon through tgtadm, then by its pid alone.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tgt_test {

struct TapeLun {
    int lun;
    int sizeMegabytes;  // the nominal capacity: early warning falls past it
    bool readonly;
};

class TgtTarget {
public:
    ~TgtTarget();
    // Starts tgtd and makes the target with these LUNs; false with why().
    bool start(const std::string& folder, const std::vector<TapeLun>& luns);
    void stop();
    std::string url(int lun) const;  // iscsi://127.0.0.1:<port>/<iqn>/<lun>
    const std::string& why() const { return why_; }
    pid_t daemon_pid() const { return pid_; }  // -1 when none runs

private:
    bool adm(const std::vector<std::string>& arguments);  // one tgtadm call, bounded
    bool start_daemon();

    std::string folder_;
    std::string why_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace tgt_test
