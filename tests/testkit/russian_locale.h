// The Russian locale for the length of a test, as the program has it once its window
// starts (the toolkit takes the locale of the environment): printf writes "20,0" and
// strtod stops at a '.'. Gives the locale it found back at the end.
#pragma once

#include <clocale>
#include <cstdio>
#include <locale>
#include <stdexcept>
#include <string>

namespace varnolt::testkit {

class RussianLocale {
public:
    RussianLocale() {
        const char* previous = std::setlocale(LC_ALL, nullptr);
        previous_ = previous ? previous : "C";
        active_ = std::setlocale(LC_ALL, "ru_RU.UTF-8") != nullptr;
        if (!active_) return;
        try {
            previousGlobal_ = std::locale::global(std::locale("ru_RU.UTF-8"));
        } catch (const std::runtime_error&) {
        }
        // The locale must really write a decimal comma, or the test proves nothing.
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 20.0);
        active_ = std::string(probe) == "20,0";
    }
    ~RussianLocale() {
        std::setlocale(LC_ALL, previous_.c_str());
        std::locale::global(previousGlobal_);
    }
    RussianLocale(const RussianLocale&) = delete;
    RussianLocale& operator=(const RussianLocale&) = delete;

    bool Active() const { return active_; }
    static const char* SkipReason() {
        return "the ru_RU.UTF-8 locale is not installed here (the test set-up generates it)";
    }

private:
    std::string previous_;
    std::locale previousGlobal_ = std::locale::classic();
    bool active_ = false;
};

}  // namespace varnolt::testkit
