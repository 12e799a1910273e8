// The Reader and the Unpacker unpack at the same time: two threads decoding
// streams of every path (native codecs and libancient) must each get their
// own bytes back.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/xpk/xpk.h"
#include "platform/xpk/xpk_stream.h"
#include "tests/platform/xpk/xpk_fixtures.h"

using namespace xpk;
using namespace xpk_test;

TEST(XpkThreads, TwoThreadsUnpackAtOnce)
{
    struct Job {
        Bytes plain;
        Bytes stream;
    };
    // The list is filled before the threads start and only read afterwards, so the workers share
    // it without a lock.
    std::vector<Job> jobs;
    for (const char* method : {"NONE.0", "FAST.50", "NUKE.100", "GZIP.50", "BZP2.100"}) {
        for (const std::uint32_t seed : {1u, 2u}) {
            Job job;
            job.plain = text_bytes(4000 + seed * 500);
            job.plain[seed] = static_cast<std::uint8_t>(seed);
            // Room for input that has to be stored: headers, padding and END take well under 100
            // bytes here.
            job.stream.resize(job.plain.size() + 100);
            std::size_t n = 0;
            ASSERT_EQ(xpk_pack_buffer(job.plain, job.stream, method, nullptr, &n), XPKERR_OK) << method;
            job.stream.resize(n);
            jobs.push_back(std::move(job));
        }
    }
    // A method only libancient decodes.
    Job foreign;
    foreign.plain = binary_bytes(3000);
    foreign.stream.resize(3200);
    // With no packer the 3000 bytes go out as three stored chunks, 36 + 3 * 1008 + 8 = 3068 bytes,
    // which fits the 3200.
    foreign.stream.resize(EncodeXpkStream(foreign.plain, foreign.stream, "SQSH", nullptr, 0, 1000));
    jobs.push_back(std::move(foreign));

    std::atomic<int> failures{0};
    // Each call owns its output buffer. Failures are only counted here and checked after both
    // joins.
    auto worker = [&](std::size_t offset) {
        Bytes out;
        for (int round = 0; round < 40; ++round) {
            const Job& job = jobs[(offset + static_cast<std::size_t>(round)) % jobs.size()];
            out.assign(job.plain.size(), 0);
            std::size_t n = 0;
            if (xpk_unpack_buffer(job.stream, out, nullptr, &n) != XPKERR_OK || out != job.plain)
                ++failures;
        }
    };
    std::thread a(worker, 0);
    // There are 11 jobs, so offset 5 keeps the threads on different streams in the same round, and
    // 40 rounds take each thread through every job at least three times.
    std::thread b(worker, 5);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
}
