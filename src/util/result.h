#pragma once

#include <optional>
#include <system_error>
#include <utility>

namespace dropvane {

// What a function that can fail returns: its value, or the error that kept it from one.
// It cannot be ignored, and it has no conversion to bool on purpose: an error_code is true
// when something failed, a result would be true when nothing did, and `if (auto ec = f())`
// must not change its meaning silently when f moves from one to the other.
//
// The caller either handles the error where it is:
//
//     Result<File> file = File::open(path, File::Mode::read);
//     if (file.is_error()) return respond_not_found();
//     read_from(*file);
//
// or passes it on with DV_TRY, which gives the value and otherwise returns the error from
// the calling function (one that returns a Result or a std::error_code):
//
//     Result<std::uint64_t> size_of(const fs::path& path) {
//         File file = DV_TRY(File::open(path, File::Mode::read));
//         return DV_TRY(file.size());
//     }
//
// A function with nothing to return but its success returns Result<void>. Older code
// returns a [[nodiscard]] std::error_code for that, which means the same; DV_TRY takes
// either.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    // `error` must hold an error: a result without a value always says why.
    Result(std::error_code error) : error_(error) {}
    Result(std::errc error) : error_(std::make_error_code(error)) {}

    bool is_error() const { return !value_.has_value(); }
    // Empty when there is a value.
    std::error_code error() const { return error_; }

    // The value; throws std::system_error when there is none (a test's shortcut: code that
    // handles the error tests is_error and then reads the value with *).
    T& value() & {
        throw_if_error();
        return *value_;
    }
    const T& value() const& {
        throw_if_error();
        return *value_;
    }
    T&& value() && {
        throw_if_error();
        return std::move(*value_);
    }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

    // The value moved out; what DV_TRY gives.
    T release_value() { return std::move(*value_); }

private:
    void throw_if_error() const {
        if (!value_) throw std::system_error(error_);
    }

    std::optional<T> value_;
    std::error_code error_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    // An empty error_code is success, so that code returning an error_code can return it.
    Result(std::error_code error) : error_(error) {}
    Result(std::errc error) : error_(std::make_error_code(error)) {}

    bool is_error() const { return static_cast<bool>(error_); }
    std::error_code error() const { return error_; }

    void release_value() {}

private:
    std::error_code error_;
};

// What DV_TRY looks at: the Result itself, or an error_code as a Result<void>. A temporary
// is moved into a value the macro holds, never referred to past its statement.
template <typename T>
Result<T>& as_result(Result<T>& result) {
    return result;
}
template <typename T>
Result<T> as_result(Result<T>&& result) {
    return std::move(result);
}
inline Result<void> as_result(std::error_code error) { return error; }

}  // namespace dropvane

// Gives the value of a Result (nothing for Result<void> and std::error_code), or returns its
// error from the enclosing function. A GNU statement expression, which GCC and Clang both
// take.
#define DV_TRY(expression)                                                  \
    ({                                                                      \
        auto&& dv_try_result = ::dropvane::as_result(expression);           \
        if (dv_try_result.is_error()) return dv_try_result.error();         \
        dv_try_result.release_value();                                      \
    })
