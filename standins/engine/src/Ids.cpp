#include "src/Ids.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <pthread.h>
#include <sys/random.h>

namespace lumetra {

namespace {

// Bumped in the child of every fork, so that a child never hands out bytes its parent drew.
unsigned long g_forks = 0;

void countFork() { ++g_forks; }

// Fills the buffer from the kernel's secure source (ids need no generator of the library's own, whose
// first use costs more than all the ids of an import together).
void fillRandom(unsigned char* out, size_t count)
{
    size_t filled = 0;
    while (filled < count) {
        ssize_t n = getrandom(out + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("no random source");
        }
        filled += static_cast<size_t>(n);
    }
}

// Random bytes for ids, drawn from the secure source a block at a time instead of one call per id;
// one block per thread, each byte handed out once.
class IdRandom {
public:
    static IdRandom& ofThisThread()
    {
        static const bool registered = pthread_atfork(nullptr, nullptr, countFork) == 0;
        (void)registered;
        thread_local IdRandom random;
        return random;
    }

    void take(unsigned char* out, size_t count)
    {
        if (m_forks != g_forks) {
            m_forks = g_forks;
            m_used = sizeof m_block;
        }
        if (m_used + count > sizeof m_block) {
            fillRandom(m_block, sizeof m_block);
            m_used = 0;
        }
        std::memcpy(out, m_block + m_used, count);
        std::memset(m_block + m_used, 0, count);
        m_used += count;
    }

private:
    unsigned char m_block[1024] = {};
    size_t m_used = sizeof m_block;
    unsigned long m_forks = 0;
};

} // namespace

std::string newId()
{
    unsigned char bytes[16];
    IdRandom::ofThisThread().take(bytes, sizeof bytes);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static const char digits[] = "0123456789ABCDEF";
    std::string id;
    id.reserve(36);
    for (size_t i = 0; i < sizeof bytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id += '-';
        id += digits[bytes[i] >> 4];
        id += digits[bytes[i] & 15];
    }
    return id;
}

}
