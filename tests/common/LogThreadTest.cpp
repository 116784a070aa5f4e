/*
 * Puts the logger and the string converters under contention. In the first test eight threads ask
 * for the logger at the same moment and each writes numbered lines; the logger is then released
 * and its file read back to find lost, torn or reordered lines. The second test runs the
 * converters in four threads and counts results that differ from each thread's own text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "common/util.h"
#include "tests/support/CLogFixture.h"
#include "tests/support/TestFiles.h"

using ostxtest::LogLine;

// No fixture logger: the point is that the very first use races.
TEST(LogThreads, ConcurrentFirstUseGivesOneLoggerAndWholeLines)
{
    // No instance may be left over here, or the threads would just fetch it instead of racing to
    // create it.
    CLog::release();
    constexpr int kThreads = 8, kLines = 200;
    std::barrier start(kThreads);
    std::vector<CLog*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            CLog* pLog = CLog::getInstance();
            seen[t] = pLog;
            for (int i = 0; i < kLines; ++i)
                pLog->logInfo(L"thread %d line %d %ls", t, i, std::wstring(100, L'a' + t).c_str());
        });
    for (auto& th : threads)
        th.join();
    for (CLog* p : seen)
        EXPECT_EQ(p, seen[0]);

    // The lines went to the default directory; find this run's file by name.
    wchar_t name[8192];
    // The name is fetched through the instance, so this has to come before the release below.
    seen[0]->getLogFileName(name, 8192);
    const std::filesystem::path file(name);
    ASSERT_FALSE(file.empty());
    CLog::release();

    std::vector<int> next(kThreads, 0);
    int count = 0;
    for (const std::string& line : ostxtest::SplitLines(ostxtest::ReadFile(file))) {
        int t = -1, i = -1;
        char tail[256] = {};
        // The two %*s skip leading words and are not counted, so a full match gives 3; %255s
        // leaves room in tail for the terminator.
        if (sscanf(line.c_str(), "%*s %*s INFO , thread %d line %d %255s", &t, &i, tail) != 3)
            continue;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, next[t]++) << "lines of one thread keep their order";
        EXPECT_EQ(std::string(tail), std::string(100, static_cast<char>('a' + t))) << "no interleaving";
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
    std::filesystem::remove(file);
}

TEST(LogThreads, ConversionBuffersArePerThread)
{
    constexpr int kThreads = 4;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Length and letter depend on the thread, 50 'A' in thread 0 and 53 'D' in thread 3,
            // so another thread's text cannot compare equal.
            const std::wstring wide(50 + t, L'A' + t);
            const std::string narrow(60 + t, static_cast<char>('a' + t));
            for (int i = 0; i < 2000; ++i) {
                if (std::string(utilWideToMbsStatic(wide.c_str())) != std::string(wide.begin(), wide.end()))
                    ++mismatches;
                if (std::wstring(utilCharToWideStrStatic(narrow.c_str())) != std::wstring(narrow.begin(), narrow.end()))
                    ++mismatches;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}
