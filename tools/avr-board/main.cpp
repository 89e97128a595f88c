// avr-board: an ATmega2560 at 16 MHz on libsimavr with its UART0 on a pseudo-terminal, registered
// as COM<n> in the port folder, so the loader writes a real bootloader running on an emulated
// chip. The emulation is paced to the wall clock: the chip's UART takes and sends bytes at the
// speed its firmware set, and its time-outs are real.
//
// Thread use: single-threaded; the simulator runs in slices between looks at the terminal.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_hex.h>
#include <sim_io.h>
#include <sim_irq.h>
}

#include "pty_port.h"

namespace {

constexpr const char* kHelp = R"(Usage: avr-board --boot=FILE [OPTION]...
Emulates an ATmega2560 at 16 MHz (libsimavr) that starts at its boot section (0x3E000, as with
BOOTRST programmed). Its UART0 is a pseudo-terminal registered as COM<n> in the port folder
${XDG_CONFIG_HOME:-$HOME/.config}/brandwick/ports/ (a symbolic link COM<n> and a one-line
COM<n>.description), removed again on exit, SIGTERM or SIGINT. Once the chip runs it prints one
line "COM<n> <device path>" on standard output. The emulation keeps pace with the wall clock, so
bytes cross the UART at the speed the firmware set.

  --boot=FILE          bootloader, Intel HEX (required)
  --app=FILE           application, Intel HEX, loaded into the flash as well
  --com=N              COM number to register, 1..255 (default 201)
  --description=TEXT   text of COM<n>.description
                       (default "VELTRIX USB to UART Bridge Controller")
  --save-flash=FILE    on exit, write the flash to FILE: the application section
                       (0 .. 0x3DFFF, 253,952 bytes) or, with --save-all, the whole 256 KiB
  --save-all           save the whole flash, boot section included
  --help               show this text and exit

On exit it says on standard error how long a busy host held the chip back, when that came to
10 ms or more: timings taken against the board may be slower than the line by up to that much.

Exit codes: 0 stopped by a signal; 1 the board could not start or the flash could not be saved;
2 bad options; 3 the chip stopped (crashed or left the flash).
)";

constexpr uint32_t kFrequency = 16'000'000;
constexpr uint32_t kBootStart = 0x3E000;
// Cycles per slice between looks at the terminal: 125 us, under two bytes at 115200 bit/s.
constexpr avr_cycle_count_t kSliceCycles = 2'000;
// When the host falls behind by more than this, the lag is forgiven rather than run off in a
// burst, which would hand the chip bytes faster than the line does.
constexpr std::chrono::milliseconds kMaxLag{1};

// The chip lives as long as the process: libsimavr has no call that frees all of it.
avr_t* volatile gChip = nullptr;

volatile sig_atomic_t gStop = 0;

bool LoadHex(avr_t* avr, const std::string& path) {
    ihex_chunk_p chunks = nullptr;
    const int count = read_ihex_chunks(path.c_str(), &chunks);
    if (count <= 0) {
        std::fprintf(stderr, "avr-board: cannot read the Intel HEX file %s\n", path.c_str());
        return false;
    }
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        const ihex_chunk_t& c = chunks[i];
        if (uint64_t{c.baseaddr} + c.size > uint64_t{avr->flashend} + 1) {
            std::fprintf(stderr, "avr-board: %s: data at 0x%X..0x%X lies outside the flash\n",
                         path.c_str(), c.baseaddr, c.baseaddr + c.size - 1);
            ok = false;
            break;
        }
        std::memcpy(avr->flash + c.baseaddr, c.data, c.size);
    }
    free_ihex_chunks(chunks);  // frees the chunks' data, not the array
    std::free(chunks);
    return ok;
}

bool SaveFlash(const avr_t* avr, const std::string& path, bool all) {
    const size_t size = all ? avr->flashend + 1 : kBootStart;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(avr->flash), static_cast<std::streamsize>(size));
    f.close();
    if (!f) {
        std::fprintf(stderr, "avr-board: cannot write the flash to %s\n", path.c_str());
        return false;
    }
    return true;
}

// The UART's side of the bridge: bytes the chip sent, and whether its receive FIFO is full.
struct UartBridge {
    std::vector<uint8_t> out;
    bool full = false;
    avr_irq_t* input = nullptr;

    static void OnOutput(avr_irq_t*, uint32_t value, void* param) {
        static_cast<UartBridge*>(param)->out.push_back(static_cast<uint8_t>(value));
    }
    static void OnXon(avr_irq_t*, uint32_t value, void* param) {
        if (value)
            static_cast<UartBridge*>(param)->full = false;
    }
    static void OnXoff(avr_irq_t*, uint32_t value, void* param) {
        static_cast<UartBridge*>(param)->full = value != 0;
    }
};

// The line's time for one byte (start, 8 data, stop) at the speed UART0's registers set now.
// simavr's UART keeps a byte time of its own, which does not follow the line (bursts reached the
// firmware faster than 9600 bit/s allow); the board shortens that to next to nothing and paces
// both directions by this one instead.
avr_cycle_count_t ByteCycles(const avr_t* avr) {
    constexpr unsigned kUcsr0a = 0xC0, kUbrr0l = 0xC4, kUbrr0h = 0xC5, kU2x0 = 1;
    const unsigned ubrr = avr->data[kUbrr0l] | (avr->data[kUbrr0h] & 0x0F) << 8;
    const unsigned clocksPerBit = (avr->data[kUcsr0a] & (1u << kU2x0)) ? 8 : 16;
    return avr_cycle_count_t{10} * clocksPerBit * (ubrr + 1);
}

void NoSleep(avr_t*, avr_cycle_count_t) {}  // the pacing below keeps time, also while asleep

struct BoardOptions {
    std::string bootPath;
    std::string appPath;
    std::string savePath;
    bool saveAll = false;
    unsigned long comNumber = 201;
    std::string description = "VELTRIX USB to UART Bridge Controller";
};

int Bad(const char* what, const char* value) {
    std::fprintf(stderr, "avr-board: bad %s: %s (see --help)\n", what, value ? value : "");
    return 2;
}

// The options into `o`; the exit code when the program ends here (help, a bad option).
std::optional<int> ParseArguments(int argc, char** argv, BoardOptions& o) {
    enum { kBoot = 1000, kApp, kCom, kDescription, kSaveFlash, kSaveAll, kHelpOpt };
    static const option longOptions[] = {
        {"boot", required_argument, nullptr, kBoot},
        {"app", required_argument, nullptr, kApp},
        {"com", required_argument, nullptr, kCom},
        {"description", required_argument, nullptr, kDescription},
        {"save-flash", required_argument, nullptr, kSaveFlash},
        {"save-all", no_argument, nullptr, kSaveAll},
        {"help", no_argument, nullptr, kHelpOpt},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (c) {
            case kBoot:
                o.bootPath = optarg;
                break;
            case kApp:
                o.appPath = optarg;
                break;
            case kCom:
                if (!brandwick::tools::ParseUnsigned(optarg, 255, o.comNumber) || o.comNumber < 1)
                    return Bad("COM number", optarg);
                break;
            case kDescription:
                o.description = optarg;
                break;
            case kSaveFlash:
                o.savePath = optarg;
                break;
            case kSaveAll:
                o.saveAll = true;
                break;
            case kHelpOpt:
                std::fputs(kHelp, stdout);
                return 0;
            default:
                return 2;
        }
    }
    if (optind < argc)
        return Bad("argument", argv[optind]);
    if (o.bootPath.empty())
        return Bad("options", "--boot=FILE is required");
    return std::nullopt;
}

// The chip with its firmware loaded, starting at its boot section, and UART0 wired to the
// bridge; nullptr (said why) when it cannot be made.
avr_t* MakeChip(const BoardOptions& o, UartBridge& uart, avr_uart_t*& uart0) {
    avr_t* avr = avr_make_mcu_by_name("atmega2560");
    gChip = avr;
    if (!avr || avr_init(avr) != 0) {
        std::fprintf(stderr, "avr-board: libsimavr has no ATmega2560\n");
        return nullptr;
    }
    avr->frequency = kFrequency;
    avr->sleep = NoSleep;
    if (!LoadHex(avr, o.bootPath) || (!o.appPath.empty() && !LoadHex(avr, o.appPath)))
        return nullptr;
    avr->codeend = avr->flashend;
    avr->reset_pc = kBootStart;  // BOOTRST: reset starts the bootloader
    avr->pc = kBootStart;

    uint32_t flags = 0;  // no console echo of the UART, no sleeping in its status polls
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    uart.input = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    uart0 = nullptr;
    for (avr_io_t* io = avr->io_port; io; io = io->next) {
        if (io->irq_ioctl_get == AVR_IOCTL_UART_GETIRQ('0'))
            uart0 = reinterpret_cast<avr_uart_t*>(io);
    }
    if (!uart0 || !uart.input) {
        std::fprintf(stderr, "avr-board: libsimavr's ATmega2560 has no UART0\n");
        return nullptr;
    }
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            UartBridge::OnOutput, &uart);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
                            UartBridge::OnXon, &uart);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                            UartBridge::OnXoff, &uart);
    return avr;
}

// The chip against the terminal, paced to the wall clock, until a stop signal or the chip stops.
class BoardRun {
  public:
    using Clock = std::chrono::steady_clock;

    BoardRun(avr_t* avr, UartBridge& uart, avr_uart_t* uart0, int master, int stopFd)
        : avr_(avr),
          uart_(uart),
          uart0_(uart0),
          master_(master),
          stopFd_(stopFd),
          rxFree_(avr->cycle),
          txFree_(avr->cycle),
          origin_(Clock::now()),
          originCycle_(avr->cycle) {}

    // 0 when stopped by a signal, 3 when the chip stopped.
    int Run() {
        while (!gStop) {
            if (!RunSlice())
                return 3;
            PassToHost();
            if (!PaceAndRead())
                break;
        }
        return 0;
    }

    // Wall time the chip lost because the host was busy.
    Clock::duration HeldBack() const { return heldBack_; }

  private:
    static std::chrono::nanoseconds NsOf(avr_cycle_count_t cycles) {
        return std::chrono::nanoseconds(cycles * 1000 / (kFrequency / 1'000'000));
    }

    // One slice of the chip's time, the line in both directions paced by the UART's speed;
    // false when the chip stopped.
    bool RunSlice() {
        constexpr avr_cycle_count_t kUartInternalCycles = 16;  // 1 us: the line model paces
        const avr_cycle_count_t sliceEnd = avr_->cycle + kSliceCycles;
        while (avr_->cycle < sliceEnd) {
            // A byte reaches the UART when its stop bit has come in at the line's speed.
            if (!in_.empty() && !uart_.full && avr_->cycle >= rxFree_ + ByteCycles(avr_)) {
                // Held back longer than a byte (FIFO full): the next one starts afresh.
                rxFree_ = avr_->cycle >= rxFree_ + 2 * ByteCycles(avr_)
                              ? avr_->cycle
                              : rxFree_ + ByteCycles(avr_);
                avr_raise_irq(uart_.input, in_.front());
                in_.pop_front();
            }
            uart0_->cycles_per_byte = kUartInternalCycles;  // the firmware may set a speed anytime
            const int state = avr_run(avr_);
            if (state == cpu_Crashed || state == cpu_Done) {
                std::fprintf(stderr, "avr-board: the chip stopped (%s) at 0x%05X\n",
                             state == cpu_Crashed ? "crashed" : "done",
                             static_cast<unsigned>(avr_->pc));
                return false;
            }
            for (uint8_t b : uart_.out) {
                txFree_ = std::max(txFree_, avr_->cycle) + ByteCycles(avr_);
                toHost_.emplace_back(txFree_, b);
            }
            uart_.out.clear();
        }
        if (in_.empty() && rxFree_ < avr_->cycle)
            rxFree_ = avr_->cycle;  // idle line: a byte coming now needs a byte time to cross
        return true;
    }

    // The chip's bytes whose stop bit has left the line, to the terminal.
    void PassToHost() {
        while (!toHost_.empty() && toHost_.front().first <= avr_->cycle) {
            ready_.push_back(toHost_.front().second);
            toHost_.pop_front();
        }
        if (!ready_.empty()) {
            brandwick::tools::WriteAll(master_, ready_);
            ready_.clear();
        }
    }

    // Waits for the wall clock while the chip is ahead, watching the terminal; false on a
    // failed wait.
    bool PaceAndRead() {
        const auto now = Clock::now();
        const auto chip = origin_ + NsOf(avr_->cycle - originCycle_);
        if (now - chip > kMaxLag) {
            origin_ += (now - chip) - kMaxLag;
            heldBack_ += (now - chip) - kMaxLag;
        }
        const auto ahead = chip > now ? chip - now : Clock::duration::zero();
        const timespec wait{
            0,
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(ahead).count())};
        pollfd fds[2] = {{stopFd_, POLLIN, 0}, {master_, POLLIN, 0}};
        // While nobody holds the terminal the master reports a hang-up at once: leave it out.
        const int n = ppoll(fds, hungUp_ ? 1 : 2, &wait, nullptr);
        hungUp_ = false;
        if (n < 0 && errno != EINTR)
            return false;
        if (n <= 0 || gStop)
            return true;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = read(master_, buf_, sizeof buf_);
            if (got > 0)
                in_.insert(in_.end(), buf_, buf_ + got);
            else if (got < 0 && errno == EIO)
                hungUp_ = true;
        }
        return true;
    }

    avr_t* const avr_;
    UartBridge& uart_;
    avr_uart_t* const uart0_;
    const int master_;
    const int stopFd_;
    std::deque<uint8_t> in_;  // bytes from the terminal not yet on the line to the chip
    // Bytes from the chip, with the cycle at which their stop bit has left the line.
    std::deque<std::pair<avr_cycle_count_t, uint8_t>> toHost_;
    avr_cycle_count_t rxFree_;  // the line to the chip is idle from this cycle
    avr_cycle_count_t txFree_;  // the line from the chip likewise
    bool hungUp_ = false;
    Clock::time_point origin_;
    Clock::duration heldBack_{};
    avr_cycle_count_t originCycle_;
    uint8_t buf_[4096];
    std::vector<uint8_t> ready_;
};

}  // namespace

int main(int argc, char** argv) {
    BoardOptions o;
    if (const std::optional<int> ended = ParseArguments(argc, argv, o))
        return *ended;
    UartBridge uart;
    avr_uart_t* uart0 = nullptr;
    avr_t* const avr = MakeChip(o, uart, uart0);
    if (!avr)
        return 1;

    brandwick::tools::PtyPort port;
    if (!port.Open("avr-board", o.comNumber, o.description))
        return 1;
    const int stopFd = brandwick::tools::InstallStopSignals(gStop);
    if (stopFd < 0)
        return 1;

    // Let the firmware set up its UART before anyone can talk to it.
    const avr_cycle_count_t setupEnd = avr->cycle + kFrequency / 1000;
    while (avr->cycle < setupEnd && avr->state != cpu_Crashed && avr->state != cpu_Done)
        avr_run(avr);

    std::printf("COM%lu %s\n", o.comNumber, port.Device().c_str());
    std::fflush(stdout);

    BoardRun run(avr, uart, uart0, port.Master(), stopFd);
    int rc = run.Run();

    port.Close();
    // Timings taken against the board may be slower than the line by up to this much.
    const auto lostMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(run.HeldBack()).count();
    if (lostMs >= 10)
        std::fprintf(stderr, "avr-board: the host held the chip back by %lld ms in all\n",
                     static_cast<long long>(lostMs));
    if (!o.savePath.empty() && !SaveFlash(avr, o.savePath, o.saveAll))
        rc = 1;
    avr_terminate(avr);
    return rc;
}
