// HKEY_CURRENT_USER of this process pointed at a fresh key of the real one
// for a scope, so that the conversation store, and whatever else is written
// under it, is the scope's alone; other processes still see the real one.
// The measurement of the store's names and the store's tests both use it.
#pragma once

#include "tarnidx/owners/owners.h"

#include <shlwapi.h>
#include <windows.h>

#include <string>
#include <utility>

namespace store_names {

class ScopedCurrentUser {
  public:
    // The key is parent\name, made afresh. It is not volatile, so that a
    // store created in it without the volatile option would be so too, and
    // that shows.
    ScopedCurrentUser(std::wstring parent, const std::wstring& name)
        : parent_(std::move(parent)), path_(parent_ + L"\\" + name) {
        ::SHDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, root_.put(), nullptr) == ERROR_SUCCESS)
            overridden_ = ::RegOverridePredefKey(HKEY_CURRENT_USER, root_.get()) == ERROR_SUCCESS;
    }
    ~ScopedCurrentUser() {
        if (overridden_)
            ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        root_.reset();
        ::SHDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
        // The parent goes with the last scope's key; it stays while others use it.
        ::RegDeleteKeyW(HKEY_CURRENT_USER, parent_.c_str());
    }
    ScopedCurrentUser(const ScopedCurrentUser&) = delete;
    ScopedCurrentUser& operator=(const ScopedCurrentUser&) = delete;

    bool Overridden() const { return overridden_; }
    // A key below the scope's HKEY_CURRENT_USER, or none.
    tarnidx::unique_hkey Open(const wchar_t* path) const {
        tarnidx::unique_hkey key;
        ::RegOpenKeyExW(root_.get(), path, 0, KEY_READ | KEY_WRITE, key.put());
        return key;
    }

  private:
    std::wstring parent_;
    std::wstring path_;
    tarnidx::unique_hkey root_;
    bool overridden_ = false;
};

} // namespace store_names
