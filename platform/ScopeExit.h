// Clean-up that runs on every exit path of a scope: ScopeExit runs a
// function when it goes, FlagGuard gives a flag back the value it had when
// the guard was made.
#pragma once

#include <utility>

namespace orvuzip {

template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F f_;
};

class FlagGuard {
public:
    // Sets flag to value; the old value comes back when the guard goes.
    FlagGuard(bool& flag, bool value) : flag_(flag), old_(std::exchange(flag, value)) {}
    ~FlagGuard() { flag_ = old_; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

    bool OldValue() const { return old_; }

private:
    bool& flag_;
    bool old_;
};

}  // namespace orvuzip
