#include "program/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <set>

#include "desktop/process_runner.h"
#include "platform/instance_guard.h"
#include "testkit/isolated_home.h"

namespace varnolt {
namespace {

using namespace testing_support;

// A running copy in another process: it takes the mutex (when asked), listens under its
// title, notes every request in a journal file and ends when asked to close.
class InstanceTest : public IsolatedHome {
protected:
    // A copy that found no other takes the mutex for the rest of its life; this process
    // plays many copies in turn.
    void TearDown() override {
        ReleaseInstanceMutexes();
        IsolatedHome::TearDown();
    }

    pid_t StartCopy(const std::string& name, const std::string& title, bool takeMutex = true,
                    bool listen = true) {
        const std::string journal = root_ + "/journal-" + std::to_string(copies_++);
        journals_.push_back(journal);
        const pid_t pid = ForkChild([=] {
            if (takeMutex && !CreateInstanceMutex(name)) return 3;
            std::atomic<bool> closing{false};
            auto note = [&](const char* what) {
                std::ofstream(journal, std::ios::app) << what << "\n";
            };
            InstanceListener listener(std::string(kInstanceClassName), title,
                                      {[&] { note("front"); },
                                       [&] {
                                           note("close");
                                           closing = true;
                                       }});
            if (listen && !listener.Start()) return 4;
            note("ready");
            while (!closing) {
                listener.Poll();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return 0;
        });
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(
            WaitUntil([&] { return ReadWholeFile(journal).find("ready") != std::string::npos; }));
        return pid;
    }
    std::string Journal(int index) const { return ReadWholeFile(journals_.at(index)); }

    int copies_ = 0;
    std::vector<std::string> journals_;
};

TEST_F(InstanceTest, SecondCopyFindsTheFirstAndBringsItForward) {
    const std::string title = "Рассылка почты";
    EXPECT_FALSE(ActivateRunningInstance("Varnolt", title));  // nobody runs yet: it takes
    EXPECT_TRUE(CreateInstanceMutex("Varnolt"));              // the mutex, which it owns
    EXPECT_TRUE(InstanceMutexExists("Varnolt"));
    ReleaseInstanceMutexes();

    const pid_t first = StartCopy("Varnolt", title);
    EXPECT_TRUE(InstanceMutexExists("Varnolt"));
    EXPECT_FALSE(InstanceMutexExists("Other"));

    const auto window = FindAppWindow(kInstanceClassName, title);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->pid, first);
    EXPECT_EQ(window->title, title);
    EXPECT_TRUE(FindAppWindow("tapplication", title).has_value());  // Latin case ignored
    EXPECT_FALSE(FindAppWindow(kInstanceClassName, "Рассылка").has_value());
    EXPECT_FALSE(FindAppWindow("MainWindow", title).has_value());

    EXPECT_TRUE(ActivateRunningInstance("Varnolt", title));
    EXPECT_NE(Journal(0).find("front"), std::string::npos);
    EXPECT_FALSE(CreateInstanceMutex("Varnolt"));  // handed over: it never owned the mutex
    // Another program name has its own mutex, so its copies do not look for this one.
    EXPECT_FALSE(ActivateRunningInstance("Mailer", title));
    ReleaseInstanceMutexes();

    EXPECT_TRUE(CloseAppWindow(title));
    EXPECT_NE(Journal(0).find("close"), std::string::npos);
    EXPECT_EQ(WaitChild(first), 0);
    WaitWhileAppWindowExists(title);  // returns: it is gone
    EXPECT_FALSE(CloseAppWindow(title));
    EXPECT_FALSE(InstanceMutexExists("Varnolt"));
}

TEST_F(InstanceTest, MutexWithoutAWindowLetsTheSecondCopyStartAfterAWhile) {
    const pid_t starting = StartCopy("Varnolt", "Рассылка почты", true, false);
    EXPECT_TRUE(InstanceMutexExists("Varnolt"));
    // The holder may still be making its window: the second copy waits for it first.
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_FALSE(
        ActivateRunningInstance("Varnolt", "Рассылка почты", std::chrono::milliseconds(300)));
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(300));
    // The second copy opens the existing mutex without owning it.
    EXPECT_FALSE(CreateInstanceMutex("Varnolt"));
    kill(starting, SIGKILL);
    WaitChild(starting);
}

TEST_F(InstanceTest, HolderThatEndsWhileTheSecondCopyWaitsLeavesItTheMutex) {
    const pid_t starting = StartCopy("Varnolt", "Рассылка почты", true, false);
    std::thread killer([starting] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(starting, SIGKILL);
    });
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_FALSE(ActivateRunningInstance("Varnolt", "Рассылка почты", std::chrono::seconds(20)));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
    killer.join();
    WaitChild(starting);
    EXPECT_TRUE(CreateInstanceMutex("Varnolt"));  // it took the mutex on its way
}

// Two copies started at the same moment, many times over: exactly one runs and the other
// hands over to it. The running copy's window comes up a little after it took the mutex,
// as the main window does.
TEST_F(InstanceTest, CopiesStartedTogetherLeaveExactlyOneRunning) {
    constexpr int kRounds = 40;
    constexpr int kHandedOver = 10;
    const std::string title = "Рассылка почты";
    for (int round = 0; round < kRounds; ++round) {
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        auto copy = [&, round](int which) {
            return [&, round, which] {
                close(gate[1]);
                char released = 0;
                (void)!read(gate[0], &released, 1);
                if (ActivateRunningInstance("Varnolt", title)) return kHandedOver;
                if (!CreateInstanceMutex("Varnolt")) return 3;  // runs without the mutex
                std::this_thread::sleep_for(std::chrono::milliseconds((round * 7 + which) % 25));
                bool fronted = false;
                InstanceListener listener(std::string(kInstanceClassName), title,
                                          {[&] { fronted = true; }, {}});
                if (!listener.Start()) return 4;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (!fronted && std::chrono::steady_clock::now() < deadline) {
                    listener.Poll();
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                return fronted ? 0 : 5;  // 5: nobody handed over to this copy
            };
        };
        const pid_t a = ForkChild(copy(0));
        const pid_t b = ForkChild(copy(1));
        close(gate[0]);
        close(gate[1]);  // both go at once
        std::multiset<int> codes{WaitChild(a), WaitChild(b)};
        ASSERT_EQ(codes, (std::multiset<int>{0, kHandedOver})) << "round " << round;
    }
}

TEST_F(InstanceTest, TitlesAreComparedOnTheirFirst48Characters) {
    const std::string exact(48, 'T');
    const std::string longer(49, 'L');
    const pid_t a = StartCopy("A", exact);
    const pid_t b = StartCopy("B", longer);
    EXPECT_TRUE(FindAppWindow(kInstanceClassName, exact).has_value());
    EXPECT_FALSE(FindAppWindow(kInstanceClassName, longer).has_value());
    // Cyrillic titles count characters, not bytes.
    const std::string cyr48 = [] {
        std::string s;
        for (int i = 0; i < 48; ++i) s += "ж";
        return s;
    }();
    const pid_t c = StartCopy("C", cyr48);
    EXPECT_TRUE(FindAppWindow(kInstanceClassName, cyr48).has_value());
    for (const pid_t pid : {a, b, c}) {
        kill(pid, SIGKILL);
        WaitChild(pid);
    }
}

TEST_F(InstanceTest, KilledCopyLeavesNothingThatMisleads) {
    const std::string title = "Title with \"quotes\"; $(rm -rf /)\nand a newline";
    const pid_t copy = StartCopy("Varnolt", title);
    EXPECT_TRUE(FindAppWindow(kInstanceClassName, title).has_value());
    const auto before = ListInstances();
    ASSERT_EQ(before.size(), 1u);
    kill(copy, SIGKILL);
    WaitChild(copy);
    ASSERT_TRUE(Exists(before[0].socketPath));  // the socket file stays behind
    EXPECT_FALSE(FindAppWindow(kInstanceClassName, title).has_value());
    EXPECT_FALSE(Exists(before[0].socketPath));  // and is cleared away by the search
    // The lock died with the process: a new copy owns the mutex at once.
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_FALSE(ActivateRunningInstance("Varnolt", title));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));
    EXPECT_TRUE(CreateInstanceMutex("Varnolt"));
}

TEST_F(InstanceTest, ListenerOfThisProcessAnswersOthersOnly) {
    std::vector<std::string> seen;
    InstanceListener listener("TApplication", "Own", {[&] { seen.push_back("front"); }, {}});
    ASSERT_TRUE(listener.Start());
    EXPECT_TRUE(Exists(listener.SocketPath()));
    // This process never finds its own window.
    EXPECT_FALSE(FindAppWindow(kInstanceClassName, "Own").has_value());
    // Another process does, and its request arrives through poll().
    const pid_t asker = ForkChild([] {
        const auto window = FindAppWindow(kInstanceClassName, "own");
        if (!window) return 1;
        return SendInstanceRequest(*window, InstanceRequest::BringToFront) ? 0 : 2;
    });
    int code = -1;
    EXPECT_TRUE(WaitUntil([&] {
        listener.Poll();
        int status = 0;
        if (waitpid(asker, &status, WNOHANG) != asker) return false;
        code = WEXITSTATUS(status);
        return true;
    }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(seen, std::vector<std::string>{"front"});
}

}  // namespace
}  // namespace varnolt
