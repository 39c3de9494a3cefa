#pragma once
// The error kinds of the framework and their text forms.

#include <exception>
#include <optional>
#include <string>

namespace cv {

// Captures the calling thread's stack as text, one frame a line ("#N 0xADDR in SYMBOL (MODULE)").
std::string captureStackText(int skipFrames = 1);

// The base of every error the framework raises: a message, a type name and the stack where it was made.
class Error : public std::exception {
public:
    Error(std::string typeName, std::string message);
    const std::string& message() const { return m_message; }
    const std::string& typeName() const { return m_typeName; }
    const std::string& stack() const { return m_stack; }
    // The printed form: the kind prefix and the message.
    virtual std::string text() const;
    const char* what() const noexcept override;

private:
    std::string m_typeName;
    std::string m_message;
    std::string m_stack;
    mutable std::string m_what;
};

// "Bad state: <message>"
class StateError : public Error {
public:
    explicit StateError(std::string message);
    std::string text() const override;
};

// "Unsupported operation: <message>"
class UnsupportedError : public Error {
public:
    explicit UnsupportedError(std::string message);
    std::string text() const override;
};

// "Invalid argument(s): <message>", or with a name and value
// "Invalid argument (<name>): <message>: <value>".
class ArgumentError : public Error {
public:
    explicit ArgumentError(std::string message, std::optional<std::string> name = std::nullopt,
        std::optional<std::string> value = std::nullopt);
    const std::optional<std::string>& name() const { return m_name; }
    const std::optional<std::string>& value() const { return m_value; }
    std::string text() const override;

private:
    std::optional<std::string> m_name;
    std::optional<std::string> m_value;
};

// "Format error: <message>"
class FormatError : public Error {
public:
    explicit FormatError(std::string message);
    std::string text() const override;
};

// "Type error: <message>"
class TypeError : public Error {
public:
    explicit TypeError(std::string message);
    std::string text() const override;
};

// "Timeout error: <message>"
class TimeoutError : public Error {
public:
    explicit TimeoutError(std::string message);
    std::string text() const override;
};

// The text that alerts and logs show for any exception: the printed form of ours, what() of others.
std::string errorText(const std::exception& error);
std::string errorText(std::exception_ptr error);
// The message alone (no kind prefix) for ours; what() of others.
std::string errorMessage(const std::exception& error);
// The stack captured where the error was made, empty for foreign exceptions.
std::string errorStack(const std::exception& error);

} // namespace cv
