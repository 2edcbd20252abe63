#include "app/ExceptionStack.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <typeinfo>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <QFileInfo>

namespace {

constexpr int kMaxFrames = 64;
constexpr int kRecordCount = 32;

struct ThrowRecord
{
    void* object = nullptr;
    const std::type_info* type = nullptr;
    std::uint64_t sequence = 0;
    int frameCount = 0;
    std::array<void*, kMaxFrames> frames {};
};

struct RecordRing
{
    std::array<ThrowRecord, kRecordCount> records;
    int next = 0;

    void Add(const ThrowRecord& record)
    {
        records[static_cast<size_t>(next)] = record;
        next = (next + 1) % kRecordCount;
    }
    // The newest record of this object, or nullptr.
    const ThrowRecord* Find(const void* object, const std::type_info* type) const
    {
        for (int i = 1; i <= kRecordCount; ++i) {
            const auto& record = records[static_cast<size_t>((next - i + kRecordCount) % kRecordCount)];
            if (record.sequence != 0 && record.object == object && record.type == type)
                return &record;
        }
        return nullptr;
    }
};

// Recent throws of all threads, for errors handed to another thread, and of
// this thread, which other threads' throws cannot push out before it is
// caught. The newest record for an object wins. Fixed sizes, so recording
// never allocates on the throw path.
std::mutex g_recordsMutex;
RecordRing g_records;
std::atomic<std::uint64_t> g_sequence { 0 };
thread_local RecordRing t_records;

using CxaThrow = void (*)(void*, void*, void (*)(void*));

CxaThrow RealThrow()
{
    static const CxaThrow real = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    return real;
}

// libstdc++ keeps exactly the thrown object's address in an exception_ptr.
void* ObjectOf(const std::exception_ptr& error)
{
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    void* object = nullptr;
    std::memcpy(&object, &error, sizeof(object));
    return object;
}

QString Demangle(const char* name)
{
    if (name == nullptr)
        return {};
    int status = 0;
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr) {
        QString text = QString::fromUtf8(demangled);
        std::free(demangled);
        return text;
    }
    std::free(demangled);
    return QString::fromUtf8(name);
}

QStringList Symbolize(void* const* frames, int count)
{
    QStringList entries;
    for (int i = 0; i < count; ++i) {
        // The return address points behind the call; step back into it.
        const auto address = reinterpret_cast<quintptr>(frames[i]);
        Dl_info info {};
        if (address > 0 && dladdr(reinterpret_cast<void*>(address - 1), &info) != 0) {
            if (info.dli_sname != nullptr) {
                entries.append(Demangle(info.dli_sname));
                continue;
            }
            if (info.dli_fname != nullptr) {
                const auto base = reinterpret_cast<quintptr>(info.dli_fbase);
                entries.append(QStringLiteral("%1+0x%2")
                                   .arg(QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName())
                                   .arg(address - base, 0, 16));
                continue;
            }
        }
        entries.append(QStringLiteral("0x%1").arg(address, 0, 16));
    }
    return entries;
}

// The stack from the frame that returns to caller outward. Sanitizer runtimes
// put their interceptors (of backtrace, of the throw) on top of the stack, so
// the frame of the function asking is found by its return address rather
// than assumed at a fixed place.
int CaptureFrom(const void* caller, void** out, int max)
{
    constexpr int kSlack = 8;
    std::array<void*, kMaxFrames + kSlack> frames {};
    const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
    int first = 0;
    for (int i = 0; i < count; ++i) {
        if (frames[static_cast<size_t>(i)] == caller) {
            first = i;
            break;
        }
    }
    const int taken = std::min(count - first, max);
    if (taken <= 0)
        return 0;
    std::memcpy(out, frames.data() + first, sizeof(void*) * static_cast<size_t>(taken));
    return taken;
}

} // namespace

// Records where every C++ exception starts, then hands it to the runtime.
// Each compiler insists on its own declaration: clang on the one in <cxxabi.h>
// (its noreturn included), g++ on its built-in one.
#if defined(__clang__)
using ThrownType = std::type_info;
#else
using ThrownType = void;
#endif

extern "C" void __cxa_throw(void* object, ThrownType* type, void (*destructor)(void*))
{
    ThrowRecord record;
    record.object = object;
    record.type = static_cast<const std::type_info*>(type);
    // Starts at the code that threw, leaving out this wrapper.
    record.frameCount = CaptureFrom(__builtin_return_address(0), record.frames.data(), kMaxFrames);
    record.sequence = ++g_sequence;
    t_records.Add(record);
    {
        std::lock_guard lock(g_recordsMutex);
        g_records.Add(record);
    }
    const CxaThrow real = RealThrow();
    if (real == nullptr)
        std::abort();
    real(object, type, destructor);
    std::abort(); // not reached: the runtime's throw never returns
}

namespace ExceptionStack {

QString ClassName(const std::exception_ptr& error)
{
    if (!error)
        return QStringLiteral("unknown");
    const std::type_info* type = error.__cxa_exception_type();
    if (type == nullptr)
        return QStringLiteral("unknown");
    return Demangle(type->name());
}

QString Message(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return {};
}

QStringList Stack(const std::exception_ptr& error)
{
    void* const object = error ? ObjectOf(error) : nullptr;
    if (object != nullptr) {
        const std::type_info* type = error.__cxa_exception_type();
        ThrowRecord found;
        if (const ThrowRecord* own = t_records.Find(object, type))
            found = *own;
        {
            std::lock_guard lock(g_recordsMutex);
            const ThrowRecord* any = g_records.Find(object, type);
            if (any != nullptr && any->sequence > found.sequence)
                found = *any;
        }
        if (found.sequence != 0)
            return Symbolize(found.frames.data(), found.frameCount);
    }
    // Not thrown through the wrapper: the best we have is where it was caught.
    std::array<void*, kMaxFrames> frames {};
    const int count = CaptureFrom(__builtin_return_address(0), frames.data(), kMaxFrames);
    return Symbolize(frames.data(), count);
}

} // namespace ExceptionStack
