// A test that touches the user's files runs in its own home: the XDG folders, HOME, the
// system hive and the system configuration point into a fresh temporary folder, which is
// also the current directory. Everything is put back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "testkit/files.h"

namespace varnolt::testing_support {

using testkit::ReadWholeFile;

inline void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
}

inline bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Polls until the condition holds or the time is up.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Runs body in a child process; the child ends with body's result and never returns.
inline pid_t ForkChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        _exit(code);
    }
    return pid;
}

inline int WaitChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class IsolatedHome : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/varnolt-h3-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        home_ = root_ + "/home";
        work_ = root_ + "/work";
        for (const auto& folder : {home_, work_, root_ + "/runtime", root_ + "/etc"})
            std::filesystem::create_directories(folder);
        chmod((root_ + "/runtime").c_str(), 0700);
        Set("HOME", home_);
        Set("XDG_CONFIG_HOME", home_ + "/.config");
        Set("XDG_DATA_HOME", home_ + "/.local/share");
        Set("XDG_RUNTIME_DIR", root_ + "/runtime");
        Set("VARNOLT_SYSTEM_HIVE", root_ + "/etc/registry.reg");
        Set("VARNOLT_SYSTEM_CONFIG", root_ + "/etc");
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd_ = cwd;
        ASSERT_EQ(chdir(work_.c_str()), 0);
    }

    void TearDown() override {
        if (!oldCwd_.empty()) (void)chdir(oldCwd_.c_str());
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }

    // Sets a variable for this test only.
    void Set(const std::string& name, const std::string& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        setenv(name.c_str(), value.c_str(), 1);
    }

    std::string root_, home_, work_, oldCwd_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace varnolt::testing_support
