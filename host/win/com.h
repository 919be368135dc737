// Small COM helpers for the web view host: an owning interface pointer and
// a reference-counted object that implements one callback interface with a
// function.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace host::win {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  // Takes a reference the caller already holds.
  static ComPtr adopt(T* p) {
    ComPtr made;
    made.p_ = p;
    return made;
  }
  // Adds a reference of its own.
  static ComPtr share(T* p) {
    if (p != nullptr) p->AddRef();
    return adopt(p);
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }

  // QueryInterface for another interface; empty when the object has none.
  template <class U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> other;
    if (p_ != nullptr && FAILED(p_->QueryInterface(iid, reinterpret_cast<void**>(other.put())))) other.reset();
    return other;
  }

 private:
  T* p_ = nullptr;
};

// A COM object answering IUnknown and the interface `I`, whose methods the
// subclass implements, under each of `iids` (I's own and those of the
// interfaces it extends).
template <class I>
class ComObject : public I {
 public:
  explicit ComObject(std::initializer_list<IID> iids) : iids_(iids) {}
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID& iid : iids_) known = known || IsEqualIID(riid, iid);
    if (known) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::vector<IID> iids_;
  std::atomic<ULONG> references_{1};
};

// A callback object whose Invoke forwards to a function. `I` is a handler
// interface with one Invoke method taking `Args`.
template <class I, class... Args>
class Callback final : public ComObject<I> {
 public:
  template <class F>
  Callback(const IID& iid, F&& function) : ComObject<I>({iid}), function_(std::forward<F>(function)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  std::function<HRESULT(Args...)> function_;
};

// A text the runtime allocated with CoTaskMemAlloc, taken and freed.
inline std::wstring take_co_text(LPWSTR text) {
  std::wstring owned = text != nullptr ? std::wstring(text) : std::wstring();
  CoTaskMemFree(text);
  return owned;
}

}  // namespace host::win
