#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

namespace vc {

// A value or the error that prevented it. std::expected is not available in C++20 mode of the
// toolchain, and the library reports every failure as a value, never as an exception.
template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) { }
    Result(E error) : m_state(std::in_place_index<1>, std::move(error)) { }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& { assert(ok()); return std::get<0>(m_state); }
    T& value() & { assert(ok()); return std::get<0>(m_state); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(m_state)); }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    const E& error() const& { assert(!ok()); return std::get<1>(m_state); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(m_state)); }

private:
    std::variant<T, E> m_state;
};

// Success without a value, or the error.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : m_error(std::in_place, std::move(error)), m_failed(true) { }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const E& error() const& { assert(m_failed); return *m_error; }
    E&& error() && { assert(m_failed); return std::move(*m_error); }

private:
    std::optional<E> m_error;
    bool m_failed = false;
};

} // namespace vc
