#pragma once

#include <QString>
#include <QStringList>

#include <exception>

// Recovers what the crash reporter shows of an exception: its type name, its
// text and the call stack at the point where it was thrown. The stack is
// recorded by a wrapper around the C++ runtime's throw, for every thread; an
// exception that did not pass through it (made with std::make_exception_ptr)
// gets the stack of the code that asks instead. Callable from any thread.
namespace ExceptionStack {

// Demangled type of the thrown object, "unknown" when there is none.
QString ClassName(const std::exception_ptr& error);
// what() of a std::exception, empty text for anything else.
QString Message(const std::exception_ptr& error);
// One entry per frame, innermost first: the function name where the program
// exports it, else the module and offset.
QStringList Stack(const std::exception_ptr& error);

} // namespace ExceptionStack
