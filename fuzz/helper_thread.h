// A harness's helper thread (a stand-in main process or Writer) runs as long
// as the fuzzing does and signals the main thread's task. At exit that task's
// record, a thread_local of the main thread, is destroyed: a helper still
// signalling it would touch freed memory. The helper is therefore stopped and
// joined by a thread_local of the main thread made after its task record,
// which C++ destroys before it.
#pragma once

#include <functional>
#include <thread>
#include <utility>

#include "platform/exec/tasks.h"

namespace fuzz_support {

struct HelperThread {
    std::thread thread;
    std::function<void()> stop;  // makes the helper's body return
    ~HelperThread()
    {
        if (thread.joinable()) {
            stop();
            thread.join();
        }
    }
};

// Starts body on a helper thread that `stop` ends when the calling thread ends.
inline void start_helper_thread(std::function<void()> body, std::function<void()> stop)
{
    exec::FindTask(nullptr);  // the caller's task record first, so that it goes after the helper
    thread_local HelperThread helper;
    helper.stop = std::move(stop);
    helper.thread = std::thread(std::move(body));
}

}  // namespace fuzz_support
