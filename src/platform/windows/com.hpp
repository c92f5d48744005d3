#pragma once
// The COM helpers the page host needs: an owning interface pointer, the IUnknown of an object of
// one interface, and a callback object that carries a C++ function to a COM event or completion.
#include <windows.h>

#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace kestrane::platform {

// Holds one reference; Release on reset and destruction.
template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
        if (pointer_ != nullptr) pointer_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Takes a new reference of its own to pointer.
    static ComPtr copy_of(T* pointer) {
        ComPtr result;
        result.pointer_ = pointer;
        if (pointer != nullptr) pointer->AddRef();
        return result;
    }

    void reset() {
        if (pointer_ != nullptr) std::exchange(pointer_, nullptr)->Release();
    }
    // For an out parameter that hands over a reference.
    T** put() {
        reset();
        return &pointer_;
    }
    [[nodiscard]] T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

    // QueryInterface for another interface of the same object.
    template <typename Other>
    [[nodiscard]] ComPtr<Other> query(const IID& iid) const {
        ComPtr<Other> other;
        if (pointer_ != nullptr) {
            (void)pointer_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
        }
        return other;
    }

  private:
    T* pointer_ = nullptr;
};

// IUnknown for Object, a COM object of one interface made by new with one reference; the last
// Release deletes it. Object names itself here (ComObject<Object, ...>), so no virtual destructor
// is added to the interface's table.
template <typename Object, typename Interface, const IID& interface_id>
class ComObject : public Interface {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, interface_id)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete static_cast<Object*>(this);
        return left;
    }

  protected:
    ComObject() = default;
    ~ComObject() = default;

  private:
    std::atomic<ULONG> references_{1};
};

// A COM object of one interface whose Invoke calls a C++ function. Made with one reference,
// which the maker's ComPtr holds; whoever it is given to takes its own.
template <typename Interface, const IID& interface_id, typename... Arguments>
class ComCallback final : public ComObject<ComCallback<Interface, interface_id, Arguments...>,
                                           Interface, interface_id> {
  public:
    using Function = std::function<HRESULT(Arguments...)>;

    static ComPtr<Interface> make(Function function) {
        ComPtr<Interface> made;
        *made.put() = new ComCallback(std::move(function));
        return made;
    }

    HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override {
        // No exception may leave for the caller's side of the interface.
        try {
            return function_(arguments...);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

  private:
    explicit ComCallback(Function function) : function_(std::move(function)) {}
    Function function_;
};

}  // namespace kestrane::platform
