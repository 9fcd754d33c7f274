// Scope holders of the object model's sources.
#pragma once

// One reference of an engine object, released at the end of scope unless handed on.
template <class T>
class EngineRef {
public:
    explicit EngineRef(T* p = nullptr) : m_p(p) {}
    ~EngineRef() { reset(); }
    EngineRef(const EngineRef&) = delete;
    EngineRef& operator=(const EngineRef&) = delete;
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void reset(T* p = nullptr) {
        if (m_p) m_p->Release();
        m_p = p;
    }
    // Gives the reference to the caller.
    T* detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T* m_p;
};
