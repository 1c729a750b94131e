// The plain extraction obrantis-inspect -f PID-3.1 -f PID-5 is measured
// against: C with memchr over the mapped file, for files whose segments end
// in CR. Prints what obrantis-inspect prints: the file, the message's
// number, PID-3.1 and PID-5, tab-separated.
//
//   obrantis_extract FILE...

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static char out[1 << 20];
static size_t used;

static void put(const char* bytes, size_t size)
{
    if (used + size > sizeof out) {
        fwrite(out, 1, used, stdout);
        used = 0;
    }
    memcpy(out + used, bytes, size);
    used += size;
}

// The nth field (from 1) of a segment, by its '|'.
static const char* field(const char* segment, const char* end, int n, size_t* size)
{
    const char* at = segment;
    for (int i = 0; i < n; ++i) {
        at = (const char*)memchr(at, '|', (size_t)(end - at));
        if (!at)
            return NULL;
        ++at;
    }
    const char* stop = (const char*)memchr(at, '|', (size_t)(end - at));
    *size = (size_t)((stop ? stop : end) - at);
    return at;
}

int main(int argc, char** argv)
{
    for (int f = 1; f < argc; ++f) {
        const int fd = open(argv[f], O_RDONLY);
        struct stat info;
        if (fd < 0 || fstat(fd, &info) != 0) {
            perror(argv[f]);
            return 2;
        }
        const char* bytes = (const char*)mmap(NULL, (size_t)info.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (bytes == MAP_FAILED) {
            perror(argv[f]);
            return 2;
        }
        const char* end = bytes + info.st_size;
        const size_t nameSize = strlen(argv[f]);
        long message = 0;
        for (const char* line = bytes; line < end;) {
            const char* cr = (const char*)memchr(line, '\r', (size_t)(end - line));
            const char* stop = cr ? cr : end;
            if (stop - line >= 4 && memcmp(line, "MSH|", 4) == 0) {
                ++message;
            } else if (stop - line >= 4 && memcmp(line, "PID|", 4) == 0) {
                char number[24];
                const int length = snprintf(number, sizeof number, "\t%ld\t", message);
                put(argv[f], nameSize);
                put(number, (size_t)length);
                size_t size = 0;
                const char* id = field(line, stop, 3, &size);
                if (id) {
                    const char* hat = (const char*)memchr(id, '^', size);
                    put(id, hat ? (size_t)(hat - id) : size);
                }
                put("\t", 1);
                const char* name = field(line, stop, 5, &size);
                if (name)
                    put(name, size);
                put("\n", 1);
            }
            line = stop + 1;
        }
        munmap((void*)bytes, (size_t)info.st_size);
        close(fd);
    }
    fwrite(out, 1, used, stdout);
    return 0;
}
