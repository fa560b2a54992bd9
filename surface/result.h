#pragma once
// What an operation that can be refused gives back: its value, or why not.
// Every layer below the port control's own exceptions speaks this way.

#include <string>
#include <utility>
#include <variant>

namespace kelvane {

// Why something was refused or failed: the text for the operator and, apart
// from it, the cause (what the system or the file said) for the log.
struct Failure {
    std::string text;
    std::string cause;
};

// A value, or an `E` (a Failure unless a layer needs to say more, such as
// which of its refusals it was).
template <class T, class E = Failure>
class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : m_v(std::in_place_index<1>, std::move(error)) {}

    bool Ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return Ok(); }
    const T& Value() const { return std::get<0>(m_v); }
    T& Value() { return std::get<0>(m_v); }
    const E& Error() const { return std::get<1>(m_v); }

private:
    std::variant<T, E> m_v;
};

// Nothing to give back but that it worked.
struct Done {};

}  // namespace kelvane
