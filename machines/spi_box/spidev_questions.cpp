// spidev_questions [DEVICE]: asks a spidev device (/dev/spidev0.0 by default) every
// question of its interface, one line per answer: "QUESTION: ANSWER", the answer being
// the request's result (and the value read back, where there is one) or the errno's name
// when the request is refused. The same program runs on the simulated board and on real
// kernels' spidev (the emulated Raspberry Pis, the SPI box), whose answers are then
// compared line by line. It sends only zero bytes, which a device on the bus (such as an
// SPI flash) ignores, and leaves the device in mode 0 with 8 bits per word. The questions
// whose wrong answer may end a process (a bad pointer) are asked in a child of their own,
// whose death is then the answer ("killed by SIGNAL").
#include <linux/spi/spidev.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

const char* device = "/dev/spidev0.0";
int fd = -1;

void answer(const std::string& question, long result, int error_number)
{
    if (result < 0) {
        std::printf("%s: %s\n", question.c_str(), strerrorname_np(error_number));
    } else {
        std::printf("%s: %ld\n", question.c_str(), result);
    }
}

// A request on the device's descriptor, its result said.
long ask(const std::string& question, unsigned long request, void* arg)
{
    const long result = ioctl(fd, request, arg);
    answer(question, result, errno);
    return result;
}

// A setting read back: its value, or the errno's name.
void read_back(const char* question, unsigned long request, std::size_t size)
{
    std::uint32_t value = 0;
    if (ioctl(fd, request, &value) < 0) {
        std::printf("%s: %s\n", question, strerrorname_np(errno));
    } else if (size == 1) {
        std::printf("%s: 0x%x\n", question, value & 0xFF);
    } else {
        std::printf("%s: 0x%x\n", question, value);
    }
}

void set_mode32(const char* question, std::uint32_t mode)
{
    ask(question, SPI_IOC_WR_MODE32, &mode);
    read_back("  mode32 then", SPI_IOC_RD_MODE32, 4);
}

void set_mode(std::uint32_t mode)
{
    ioctl(fd, SPI_IOC_WR_MODE32, &mode);
}

// The buffers of every transfer, one byte more than spidev's: of a size the compiler cannot
// see, so that read() stays read() and not its fortified form.
std::uint8_t* zeros()
{
    static std::vector<std::uint8_t> bytes(4096 + 1);
    return bytes.data();
}

std::uint8_t* received()
{
    static std::vector<std::uint8_t> bytes(4096 + 1);
    return bytes.data();
}

// A transfer of len zero bytes, full duplex unless told otherwise.
spi_ioc_transfer transfer(std::uint32_t len, bool tx = true, bool rx = true)
{
    spi_ioc_transfer t{};
    t.tx_buf = tx ? reinterpret_cast<std::uintptr_t>(zeros()) : 0;
    t.rx_buf = rx ? reinterpret_cast<std::uintptr_t>(received()) : 0;
    t.len = len;
    return t;
}

// A message of the transfers, in one SPI_IOC_MESSAGE(N).
void message(const std::string& question, std::vector<spi_ioc_transfer> transfers)
{
    const unsigned long request =
        _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, transfers.size() * sizeof(spi_ioc_transfer));
    ask(question, request, transfers.data());
}

// A four-byte transfer with one byte of its record set.
void message_with(const char* field, std::uint8_t spi_ioc_transfer::*member, unsigned value)
{
    spi_ioc_transfer t = transfer(4);
    t.*member = static_cast<std::uint8_t>(value);
    message("message(1) " + std::string(field) + " " + std::to_string(value), {t});
}

// n transfers of one byte each, transmit only.
void one_byte_transfers(const char* question, std::size_t n)
{
    std::vector<spi_ioc_transfer> transfers(n, transfer(1, true, false));
    message(question, transfers);
}

void reopen(const std::string& question)
{
    close(fd);
    fd = open(device, O_RDWR);
    answer(question, fd < 0 ? -1 : 0, errno);
}

void ask_settings()
{
    read_back("rd_mode", SPI_IOC_RD_MODE, 1);
    read_back("rd_mode32", SPI_IOC_RD_MODE32, 4);
    read_back("rd_lsb_first", SPI_IOC_RD_LSB_FIRST, 1);
    read_back("rd_bits_per_word", SPI_IOC_RD_BITS_PER_WORD, 1);
    read_back("rd_max_speed_hz", SPI_IOC_RD_MAX_SPEED_HZ, 4);

    std::uint8_t mode8 = SPI_MODE_3;
    ask("wr_mode 3", SPI_IOC_WR_MODE, &mode8);
    read_back("  mode then", SPI_IOC_RD_MODE, 1);
    set_mode32("wr_mode32 cs_high", SPI_CS_HIGH);
    set_mode32("wr_mode32 tx_dual rx_quad", SPI_TX_DUAL | SPI_RX_QUAD);
    set_mode32("wr_mode32 3wire", SPI_3WIRE);
    set_mode(0);
    set_mode32("wr_mode32 no_cs", SPI_NO_CS);
    set_mode(0);
    set_mode32("wr_mode32 loop", SPI_LOOP);
    set_mode32("wr_mode32 ready", SPI_READY);
    set_mode32("wr_mode32 cs_word", SPI_CS_WORD);
    set_mode32("wr_mode32 bit 17", 1U << 17);
    set_mode32("wr_mode32 tx_dual tx_quad", SPI_TX_DUAL | SPI_TX_QUAD);
    set_mode(0);

    std::uint8_t lsb = 1;
    ask("wr_lsb_first 1", SPI_IOC_WR_LSB_FIRST, &lsb);
    read_back("  lsb_first then", SPI_IOC_RD_LSB_FIRST, 1);
    lsb = 0;
    ask("wr_lsb_first 0", SPI_IOC_WR_LSB_FIRST, &lsb);

    for (const unsigned bits : {16U, 9U, 33U, 0U, 8U}) {
        auto value = static_cast<std::uint8_t>(bits);
        ask("wr_bits_per_word " + std::to_string(bits), SPI_IOC_WR_BITS_PER_WORD, &value);
        read_back("  bits_per_word then", SPI_IOC_RD_BITS_PER_WORD, 1);
    }

    for (const std::uint32_t speed : {0U, 1'000'000U, 1'000'000'000U}) {
        std::uint32_t value = speed;
        ask("wr_max_speed_hz " + std::to_string(speed), SPI_IOC_WR_MAX_SPEED_HZ, &value);
        read_back("  max_speed_hz then", SPI_IOC_RD_MAX_SPEED_HZ, 4);
    }
}

void ask_messages()
{
    message("message(0)", {});
    message("message(1) 4 bytes", {transfer(4)});
    spi_ioc_transfer slow = transfer(2);
    slow.speed_hz = 500'000;
    slow.cs_change = 1;
    slow.delay_usecs = 20;
    spi_ioc_transfer fast = transfer(3, true, false);
    fast.speed_hz = 2'000'000;
    fast.bits_per_word = 8;
    spi_ioc_transfer held = transfer(1, false, true);
    held.cs_change = 1; // the last: chip select stays active after the message
    message("message(3) speeds cs_change delays", {slow, fast, held});
    message("message(1) tx only", {transfer(5, true, false)});
    message("message(1) rx only", {transfer(6, false, true)});
    message("message(1) no buffers", {transfer(7, false, false)});
    message("message(1) len 0", {transfer(0)});
    for (const unsigned bits : {16U, 9U, 33U}) {
        message_with("bits_per_word", &spi_ioc_transfer::bits_per_word, bits);
    }
    for (const unsigned nbits : {2U, 3U, 4U}) {
        message_with("tx_nbits", &spi_ioc_transfer::tx_nbits, nbits);
        message_with("rx_nbits", &spi_ioc_transfer::rx_nbits, nbits);
    }
    message("message(1) 4096 bytes", {transfer(4096)});
    message("message(1) 4097 bytes", {transfer(4097)});
    message("message(1) 4097 bytes no buffers", {transfer(4097, false, false)});
    message("message(2) 2048 + 2048 bytes", {transfer(2048), transfer(2048)});
    message("message(2) 4096 tx + 4096 rx",
            {transfer(4096, true, false), transfer(4096, false, true)});
    message("message(2) 4096 tx + 4097 rx",
            {transfer(4096, true, false), transfer(4097, false, true)});
    one_byte_transfers("message(32) 1 byte each", 32);
    one_byte_transfers("message(33) 1 byte each", 33);
    std::uint8_t odd[40] = {};
    ask("message of 40 bytes", _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, sizeof odd), odd);
    ask("message read direction", _IOC(_IOC_READ, SPI_IOC_MAGIC, 0, sizeof(spi_ioc_transfer)), odd);
    ask("spidev type, number 9", _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 9, 1), odd);
    ask("spidev type, rd_mode as 2 bytes", _IOR(SPI_IOC_MAGIC, 1, std::uint16_t), odd);
    ask("another type", _IOR('x', 1, std::uint32_t), odd);

    set_mode32("wr_mode32 3wire, again", SPI_3WIRE);
    message("message(1) 3wire full duplex", {transfer(4)});
    message("message(1) 3wire rx only", {transfer(4, false, true)});
    set_mode(0);
}

void ask_read_write()
{
    for (const std::size_t count : {0UL, 4UL, 4096UL, 4097UL}) {
        const long got = read(fd, received(), count);
        answer("read " + std::to_string(count), got, errno);
        const long put = write(fd, zeros(), count);
        answer("write " + std::to_string(count), put, errno);
    }
}

void ask_reopen()
{
    std::uint32_t first = 0;
    ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &first);
    std::uint32_t speed = 1'000'000;
    ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed);
    set_mode(SPI_MODE_1);
    std::uint8_t bits = 8;
    ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits);
    reopen("reopen");
    read_back("  mode32 after reopen", SPI_IOC_RD_MODE32, 4);
    std::uint32_t after = 0;
    ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &after);
    std::printf("  max_speed_hz after reopen: %s\n",
                after == speed ? "as set before" : "the device's own again");
    set_mode(0);
}

// The descriptor as a file: fstat's type and device numbers, lseek, mmap, and a write on
// a descriptor opened for reading only.
void ask_file()
{
    const int reading = open(device, O_RDONLY);
    answer("open read-only", reading < 0 ? -1 : 0, errno);
    if (reading < 0) {
        for (const char* question :
             {"fstat", "lseek", "mmap", "write 1 on the read-only descriptor"}) {
            std::printf("%s: not asked\n", question);
        }
        return;
    }
    struct stat status {};
    if (fstat(reading, &status) < 0) {
        std::printf("fstat: %s\n", strerrorname_np(errno));
    } else {
        const char* type = S_ISCHR(status.st_mode)   ? "character device"
                           : S_ISREG(status.st_mode) ? "regular file"
                                                     : "other";
        std::printf("fstat: %s %u:%u\n", type, major(status.st_rdev), minor(status.st_rdev));
    }
    const off_t at = lseek(reading, 0, SEEK_CUR);
    answer("lseek", at, errno);
    void* map = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, reading, 0);
    if (map == MAP_FAILED) {
        std::printf("mmap: %s\n", strerrorname_np(errno));
    } else {
        std::printf("mmap: mapped\n");
        munmap(map, 4096);
    }
    const long put = write(reading, zeros(), 1);
    answer("write 1 on the read-only descriptor", put, errno);
    close(reading);
}

// The other chip select's device, spidev0.1 beside spidev0.0.
void ask_other_chip_select()
{
    std::string other = device;
    other.back() = other.back() == '0' ? '1' : '0';
    const int second = open(other.c_str(), O_RDWR);
    answer("open the other chip select", second < 0 ? -1 : 0, errno);
    if (second >= 0) {
        close(second);
    }
}

// spidev's buffer size, as its module parameter says it.
void ask_bufsiz()
{
    std::ifstream file("/sys/module/spidev/parameters/bufsiz");
    std::string value;
    if (!std::getline(file, value)) {
        std::printf("module parameter bufsiz: missing\n");
    } else {
        std::printf("module parameter bufsiz: %s\n", value.c_str());
    }
}

// The question asked in a child with a descriptor of its own, whose standard error goes
// nowhere: what it printed, or how it died.
void in_child(const std::string& question, const std::function<long(int)>& ask_it)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        const int own = open(device, O_RDWR);
        const long result = own < 0 ? -1 : ask_it(own);
        answer(question, result, errno);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        std::printf("%s: no child\n", question.c_str());
    } else if (WIFSIGNALED(status)) {
        std::printf("%s: killed by %s\n", question.c_str(), sigabbrev_np(WTERMSIG(status)));
    }
}

// Pointers the kernel cannot use: a page that is not mapped, and one that may be read only.
void ask_bad_pointers()
{
    const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // An anonymous mapping takes -1 for its descriptor, as mmap(2) asks.
    const auto anonymous = [size](int protection) {
        // cppcheck-suppress invalidFunctionArg
        return mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    };
    void* none = anonymous(PROT_NONE);
    void* read_only = anonymous(PROT_READ);
    const auto address = [](void* p) { return reinterpret_cast<std::uintptr_t>(p); };
    in_child("message unmapped tx_buf", [&](int own) {
        spi_ioc_transfer t = transfer(4);
        t.tx_buf = address(none);
        return static_cast<long>(ioctl(own, SPI_IOC_MESSAGE(1), &t));
    });
    in_child("message read-only rx_buf", [&](int own) {
        spi_ioc_transfer t = transfer(4);
        t.rx_buf = address(read_only);
        return static_cast<long>(ioctl(own, SPI_IOC_MESSAGE(1), &t));
    });
    in_child("message unmapped record",
             [&](int own) { return static_cast<long>(ioctl(own, SPI_IOC_MESSAGE(1), none)); });
    in_child("rd_mode32 unmapped setting",
             [&](int own) { return static_cast<long>(ioctl(own, SPI_IOC_RD_MODE32, none)); });
    in_child("wr_max_speed_hz unmapped setting",
             [&](int own) { return static_cast<long>(ioctl(own, SPI_IOC_WR_MAX_SPEED_HZ, none)); });
    in_child("read into a read-only buffer",
             [&](int own) { return static_cast<long>(read(own, read_only, 4)); });
}

// A message's time: its result when refused, else whether it took at least `bound`.
void timed_message(const std::string& question, std::vector<spi_ioc_transfer> transfers,
                   std::chrono::milliseconds bound)
{
    const unsigned long request =
        _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, transfers.size() * sizeof(spi_ioc_transfer));
    const auto start = std::chrono::steady_clock::now();
    const long result = ioctl(fd, request, transfers.data());
    const auto took = std::chrono::steady_clock::now() - start;
    if (result < 0) {
        answer(question, result, errno);
        return;
    }
    std::printf("%s: %s %.2f s\n", question.c_str(), took >= bound ? "at least" : "under",
                std::chrono::duration<double>(bound).count());
}

// The bus's time: delays after transfers, and bytes at a low speed.
void ask_timing()
{
    // Short, so that a board that takes them answers in a moment: 10 delays of 5 ms, and 800
    // bits at 10 kHz (80 ms; the bound a little below).
    spi_ioc_transfer delayed = transfer(1, true, false);
    delayed.delay_usecs = 5'000;
    timed_message("message(10) delay_usecs 5000 each", std::vector<spi_ioc_transfer>(10, delayed),
                  std::chrono::milliseconds(50));
    spi_ioc_transfer slow = transfer(100, true, false);
    slow.speed_hz = 10'000;
    timed_message("message(1) 100 bytes at 10 kHz", {slow}, std::chrono::milliseconds(70));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        device = argv[1];
    }
    fd = open(device, O_RDWR);
    answer("open", fd < 0 ? -1 : 0, errno);
    if (fd < 0) {
        return 1;
    }
    ask_settings();
    ask_messages();
    ask_read_write();
    ask_reopen();
    ask_file();
    ask_other_chip_select();
    ask_bufsiz();
    ask_bad_pointers();
    ask_timing();
    read_back("rd_mode32 at the end", SPI_IOC_RD_MODE32, 4);
    read_back("rd_bits_per_word at the end", SPI_IOC_RD_BITS_PER_WORD, 1);
    close(fd);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
