#include "support/crash/CrashHandler.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace vc::crash {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = int(sizeof(kSignals) / sizeof(kSignals[0]));
constexpr int kMaxFrames = 128;
// Room for a few hundred modules with long paths; a list that does not fit is cut at a line.
constexpr std::size_t kModuleBufferSize = 128 * 1024;
constexpr std::size_t kAltStackSize = 128 * 1024;
constexpr std::size_t kExceptionTextSize = 1024;

struct ModuleList {
    char* text = nullptr;
    std::size_t length = 0;
};

struct State {
    int folderFd = -1;
    char eventId[33] = {};
    char release[128] = {};
    char recordName[64] = {};
    char partialName[64] = {};
    struct sigaction previous[kSignalCount] = {};
    std::terminate_handler previousTerminate = nullptr;
    bool replacedTerminate = false;
    void* altStack = nullptr;
    stack_t previousAltStack = {};
    bool replacedAltStack = false;
    // Two buffers: a refresh fills the one the handler does not read, then switches over.
    ModuleList modules[2];
    std::atomic<int> currentModules{0};
    char exceptionType[kExceptionTextSize] = {};
    char exceptionValue[kExceptionTextSize] = {};
    std::atomic<bool> hasException{false};
};

State g_state;
std::atomic<bool> g_installed{false};
std::atomic<bool> g_handling{false};
std::mutex g_setupLock;

// "0x" and the lowercase hex digits of a value, without the C library's formatting.
class HexText {
public:
    explicit HexText(std::uintptr_t value)
    {
        do {
            m_digits[--m_at] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value != 0);
        m_digits[--m_at] = 'x';
        m_digits[--m_at] = '0';
    }
    const char* text() const { return m_digits + m_at; }
    std::size_t size() const { return sizeof(m_digits) - m_at; }

private:
    char m_digits[2 + 2 * sizeof(std::uintptr_t)];
    std::size_t m_at = sizeof(m_digits);
};

// Appends to a fixed buffer and writes it out when full; only write(2) underneath.
class RecordWriter {
public:
    explicit RecordWriter(int fd) : m_fd(fd) {}
    ~RecordWriter() { flush(); }

    void put(const char* text) { put(text, std::strlen(text)); }
    void put(const char* text, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            if (m_used == sizeof(m_buffer))
                flush();
            m_buffer[m_used++] = text[i];
        }
    }
    void putHex(std::uintptr_t value)
    {
        HexText hex(value);
        put(hex.text(), hex.size());
    }
    void putDecimal(long long value)
    {
        char digits[24];
        int at = int(sizeof(digits));
        const bool negative = value < 0;
        unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                                : static_cast<unsigned long long>(value);
        do {
            digits[--at] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative)
            digits[--at] = '-';
        put(digits + at, sizeof(digits) - std::size_t(at));
    }
    void line(const char* key, const char* value)
    {
        put(key);
        put(" ");
        put(value);
        put("\n");
    }
    void flush()
    {
        std::size_t done = 0;
        while (done < m_used) {
            const ssize_t written = ::write(m_fd, m_buffer + done, m_used - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                break;
            done += std::size_t(written);
        }
        m_used = 0;
    }

private:
    int m_fd;
    char m_buffer[4096];
    std::size_t m_used = 0;
};

void copyText(char* target, std::size_t size, const char* source)
{
    std::size_t i = 0;
    for (; source && source[i] && i + 1 < size; ++i)
        // One line per fact: a line break inside a text would start a new key.
        target[i] = (source[i] == '\n' || source[i] == '\r') ? ' ' : source[i];
    target[i] = 0;
}

// Appends to a module buffer without overrunning it.
struct ModuleText {
    char* text;
    std::size_t capacity;
    std::size_t length = 0;
    bool full = false;

    void put(const char* part, std::size_t size)
    {
        if (full || length + size > capacity) {
            full = true;
            return;
        }
        std::memcpy(text + length, part, size);
        length += size;
    }
    void put(const char* part) { put(part, std::strlen(part)); }
    void putHex(std::uintptr_t value)
    {
        HexText hex(value);
        put(hex.text(), hex.size());
    }
};

// The GNU build ID of a module, from its PT_NOTE segments; empty when it has none.
void appendBuildId(ModuleText& out, const dl_phdr_info* info)
{
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE)
            continue;
        const char* at = reinterpret_cast<const char*>(info->dlpi_addr + header.p_vaddr);
        const char* end = at + header.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const char* name = at + sizeof(ElfW(Nhdr));
            const char* desc = name + ((note->n_namesz + 3) & ~3u);
            const char* next = desc + ((note->n_descsz + 3) & ~3u);
            if (next > end)
                break;
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0
                && note->n_descsz > 0) {
                for (unsigned b = 0; b < note->n_descsz; ++b) {
                    const auto byte = static_cast<unsigned char>(desc[b]);
                    const char pair[2] = {"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 0xf]};
                    out.put(pair, 2);
                }
                return;
            }
            at = next;
        }
    }
    out.put("-");
}

int appendModule(dl_phdr_info* info, std::size_t, void* data)
{
    auto& out = *static_cast<ModuleText*>(data);
    std::uintptr_t low = UINTPTR_MAX;
    std::uintptr_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        low = std::min<std::uintptr_t>(low, info->dlpi_addr + header.p_vaddr);
        high = std::max<std::uintptr_t>(high, info->dlpi_addr + header.p_vaddr + header.p_memsz);
    }
    if (high <= low)
        return 0;
    char path[4096] = {};
    if (info->dlpi_name && info->dlpi_name[0]) {
        copyText(path, sizeof(path), info->dlpi_name);
    } else {
        // The program itself comes without a name.
        const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
        path[length > 0 ? length : 0] = 0;
    }
    const std::size_t mark = out.length;
    out.put("module ");
    out.putHex(low);
    out.put(" ");
    out.putHex(high - low);
    out.put(" ");
    appendBuildId(out, info);
    out.put(" ");
    out.put(path[0] ? path : "-");
    out.put("\n");
    if (out.full) {
        // Only whole lines: a cut line would name a wrong module.
        out.length = mark;
        return 1;
    }
    return 0;
}

void collectModules()
{
    const int next = 1 - g_state.currentModules.load();
    ModuleList& list = g_state.modules[next];
    ModuleText out{list.text, kModuleBufferSize};
    dl_iterate_phdr(appendModule, &out);
    list.length = out.length;
    g_state.currentModules.store(next);
}

std::uintptr_t programCounter(void* context)
{
    const auto* uc = static_cast<const ucontext_t*>(context);
    if (!uc)
        return 0;
#if defined(__x86_64__)
    return std::uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return std::uintptr_t(uc->uc_mcontext.pc);
#elif defined(__i386__)
    return std::uintptr_t(uc->uc_mcontext.gregs[REG_EIP]);
#else
    return 0;
#endif
}

void writeRecord(int signal, const siginfo_t* info, void* context)
{
    const int fd = ::openat(g_state.folderFd, g_state.partialName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                            0600);
    if (fd < 0)
        return;
    {
        RecordWriter out(fd);
        out.put(kRecordMagic);
        out.put("\n");
        out.line("event_id", g_state.eventId);
        out.line("release", g_state.release);
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        out.put("timestamp ");
        out.putDecimal(now.tv_sec);
        out.put("\nsignal ");
        out.putDecimal(signal);
        out.put("\ncode ");
        out.putDecimal(info ? info->si_code : 0);
        out.put("\naddress ");
        // Only a fault has an address; a sent signal carries the sender's pid there.
        out.putHex(info && info->si_code > 0 ? std::uintptr_t(info->si_addr) : 0);
        out.put("\n");
        if (g_state.hasException.load()) {
            out.line("exception_type", g_state.exceptionType);
            out.line("exception_value", g_state.exceptionValue);
        }

        // The walk starts inside this handler; the frames that matter begin at the
        // interrupted instruction.
        void* frames[kMaxFrames];
        const int count = ::backtrace(frames, kMaxFrames);
        const std::uintptr_t pc = programCounter(context);
        int first = 0;
        for (int i = 0; i < count; ++i) {
            if (std::uintptr_t(frames[i]) == pc) {
                first = i;
                break;
            }
        }
        if (pc != 0 && (count == 0 || std::uintptr_t(frames[first]) != pc)) {
            out.put("frame ");
            out.putHex(pc);
            out.put("\n");
        }
        for (int i = first; i < count; ++i) {
            out.put("frame ");
            out.putHex(std::uintptr_t(frames[i]));
            out.put("\n");
        }
        const ModuleList& modules = g_state.modules[g_state.currentModules.load()];
        out.put(modules.text, modules.length);
        out.put("end\n");
    }
    ::fsync(fd);
    ::close(fd);
    // The record appears whole or not at all.
    ::renameat(g_state.folderFd, g_state.partialName, g_state.folderFd, g_state.recordName);
}

void onSignal(int signal, siginfo_t* info, void* context)
{
    // The first crashing thread writes the record; a second one goes straight to the default.
    if (!g_handling.exchange(true))
        writeRecord(signal, info, context);
    // SA_RESETHAND put the default action back already; a handler of someone else's that ran
    // before ours does not come back. The signal stays blocked until we return, so the raised
    // one is delivered on return, with the default action: the core dump and the desktop's own
    // crash handling still happen, and a fault re-executes and ends the same way.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

[[noreturn]] void onTerminate()
{
    // Not a signal context yet: naming the exception may allocate. The record itself is written
    // by the SIGABRT handler that abort() reaches, so there is one writer.
    if (std::exception_ptr current = std::current_exception()) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        const char* mangled = type ? type->name() : nullptr;
        int status = 0;
        char* demangled = mangled ? abi::__cxa_demangle(mangled, nullptr, nullptr, &status) : nullptr;
        copyText(g_state.exceptionType, kExceptionTextSize, demangled ? demangled : (mangled ? mangled : "unknown"));
        std::free(demangled);
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            copyText(g_state.exceptionValue, kExceptionTextSize, error.what());
        } catch (...) {
            copyText(g_state.exceptionValue, kExceptionTextSize, "");
        }
    } else {
        copyText(g_state.exceptionType, kExceptionTextSize, "std::terminate");
        copyText(g_state.exceptionValue, kExceptionTextSize, "terminate called without an active exception");
    }
    g_state.hasException.store(true);
    std::abort();
}

} // namespace

bool isEventId(std::string_view text)
{
    if (text.size() != 32)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string newEventId()
{
    unsigned char bytes[16];
    std::size_t done = 0;
    while (done < sizeof(bytes)) {
        const ssize_t got = ::getrandom(bytes + done, sizeof(bytes) - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            std::abort(); // no kernel randomness: nothing else in the program would work either
        done += std::size_t(got);
    }
    std::string id;
    for (const unsigned char byte : bytes) {
        id += "0123456789abcdef"[byte >> 4];
        id += "0123456789abcdef"[byte & 0xf];
    }
    return id;
}

bool installHandler(HandlerSetup setup)
{
    std::lock_guard lock(g_setupLock);
    if (g_installed.load() || setup.folderFd < 0 || !isEventId(setup.eventId)) {
        if (setup.folderFd >= 0)
            ::close(setup.folderFd);
        return false;
    }
    g_state.folderFd = setup.folderFd;
    copyText(g_state.eventId, sizeof(g_state.eventId), setup.eventId.c_str());
    copyText(g_state.release, sizeof(g_state.release), setup.release.c_str());
    const std::string record = setup.eventId + kRecordSuffix;
    const std::string partial = "." + setup.eventId + ".partial";
    copyText(g_state.recordName, sizeof(g_state.recordName), record.c_str());
    copyText(g_state.partialName, sizeof(g_state.partialName), partial.c_str());
    g_state.hasException.store(false);
    g_handling.store(false);

    for (ModuleList& list : g_state.modules) {
        if (!list.text)
            list.text = static_cast<char*>(std::malloc(kModuleBufferSize));
        list.length = 0;
    }
    collectModules();

    // The first backtrace() loads the unwinder; that must never happen inside the handler.
    void* warmUp[4];
    ::backtrace(warmUp, 4);

    // A stack overflow leaves no stack to run the handler on: give this thread another one.
    if (!g_state.altStack)
        g_state.altStack = std::malloc(kAltStackSize);
    stack_t alternate {};
    alternate.ss_sp = g_state.altStack;
    alternate.ss_size = kAltStackSize;
    g_state.replacedAltStack = g_state.altStack && ::sigaltstack(&alternate, &g_state.previousAltStack) == 0;

    struct sigaction action {};
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &action, &g_state.previous[i]);
    g_state.replacedTerminate = setup.uncaughtExceptions;
    if (setup.uncaughtExceptions)
        g_state.previousTerminate = std::set_terminate(onTerminate);
    g_installed.store(true);
    return true;
}

void uninstallHandler()
{
    std::lock_guard lock(g_setupLock);
    if (!g_installed.load())
        return;
    if (g_state.replacedTerminate)
        std::set_terminate(g_state.previousTerminate);
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &g_state.previous[i], nullptr);
    if (g_state.replacedAltStack) {
        // Only the stack we set: a thread that set its own since keeps it.
        stack_t current {};
        if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == g_state.altStack && !(current.ss_flags & SS_ONSTACK))
            ::sigaltstack(&g_state.previousAltStack, nullptr);
        g_state.replacedAltStack = false;
    }
    ::close(g_state.folderFd);
    g_state.folderFd = -1;
    g_installed.store(false);
}

bool isHandlerInstalled()
{
    return g_installed.load();
}

void refreshModules()
{
    std::lock_guard lock(g_setupLock);
    if (g_installed.load() && !g_handling.load())
        collectModules();
}

} // namespace vc::crash
