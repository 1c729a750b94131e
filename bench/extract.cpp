// The plain extraction obrantis-inspect's rows are measured against: C
// with memchr, for files whose segments end in CR. Prints what
// obrantis-inspect prints: the file, the message's number, then the
// fields, tab-separated: PID-3.1 and PID-5 of each message; with --obx,
// OBX-5 of each OBX segment, a line each (as -f 'OBX[*]-5').
//
//   obrantis_extract [--read] [--obx] FILE...
//
// The file is mapped, or with --read read in blocks of 1 MiB: which is
// faster depends on the machine, and the bench takes the faster.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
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

// A file's run. The line's head (the file's name, a tab, the message's
// number, a tab) is kept written: each MSH counts the number's digits up
// by one, as by hand, and no line formats the number.
struct Run {
    char* head;
    size_t nameSize; // of the name and its tab
    size_t headSize;
    int obx;
};

static int start(struct Run* run, const char* name)
{
    const size_t size = strlen(name);
    run->head = (char*)realloc(run->head, size + 24);
    if (!run->head)
        return -1;
    memcpy(run->head, name, size);
    memcpy(run->head + size, "\t0\t", 3);
    run->nameSize = size + 1;
    run->headSize = size + 3;
    return 0;
}

// The next message's number: nines after the last other digit become
// zeros and that digit goes up by one; all nines grow a digit, a one.
static void countUp(struct Run* run)
{
    char* first = run->head + run->nameSize;
    char* at = run->head + run->headSize - 1; // the tab after the digits
    while (at > first && at[-1] == '9')
        *--at = '0';
    if (at > first) {
        ++at[-1];
        return;
    }
    memmove(first + 1, first, run->headSize - run->nameSize);
    first[0] = '1';
    ++run->headSize;
}

static void head(const struct Run* run)
{
    put(run->head, run->headSize);
}

// One segment, from line to stop (its CR).
static void segment(struct Run* run, const char* line, const char* stop)
{
    if (stop - line < 4 || line[3] != '|')
        return;
    size_t size = 0;
    if (memcmp(line, "MSH", 3) == 0) {
        countUp(run);
    } else if (!run->obx && memcmp(line, "PID", 3) == 0) {
        head(run);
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
    } else if (run->obx && memcmp(line, "OBX", 3) == 0) {
        head(run);
        const char* value = field(line, stop, 5, &size);
        if (value)
            put(value, size);
        put("\n", 1);
    }
}

// Every whole segment of bytes; what follows the last CR is left.
static const char* segments(struct Run* run, const char* bytes, const char* end)
{
    const char* line = bytes;
    for (const char* cr; (cr = (const char*)memchr(line, '\r', (size_t)(end - line))); line = cr + 1)
        segment(run, line, cr);
    return line;
}

static int mapped(struct Run* run, const char* path)
{
    const int fd = open(path, O_RDONLY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0)
        return -1;
    const char* bytes = (const char*)mmap(NULL, (size_t)info.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes == MAP_FAILED)
        return -1;
    const char* end = bytes + info.st_size;
    const char* rest = segments(run, bytes, end);
    if (rest < end)
        segment(run, rest, end);
    munmap((void*)bytes, (size_t)info.st_size);
    close(fd);
    return 0;
}

static int blocks(struct Run* run, const char* path)
{
    enum { Block = 1 << 20 };
    static char* buffer;
    static size_t room;
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    size_t have = 0;
    for (;;) {
        // Room for a block after what is kept: a segment longer than a
        // block grows the buffer.
        if (room < have + Block) {
            room = have + Block;
            buffer = (char*)realloc(buffer, room);
            if (!buffer)
                return -1;
        }
        const ssize_t got = read(fd, buffer + have, Block);
        if (got < 0)
            return -1;
        have += (size_t)got;
        const char* rest = segments(run, buffer, buffer + have);
        const size_t left = have - (size_t)(rest - buffer);
        if (got == 0) {
            if (left > 0)
                segment(run, rest, rest + left);
            break;
        }
        memmove(buffer, rest, left);
        have = left;
    }
    close(fd);
    return 0;
}

int main(int argc, char** argv)
{
    int first = 1;
    int reading = 0;
    struct Run run = {NULL, 0, 0, 0};
    for (; first < argc && argv[first][0] == '-'; ++first) {
        if (strcmp(argv[first], "--read") == 0)
            reading = 1;
        else if (strcmp(argv[first], "--obx") == 0)
            run.obx = 1;
        else
            break;
    }
    for (int f = first; f < argc; ++f) {
        if (start(&run, argv[f]) != 0) {
            perror(argv[f]);
            return 2;
        }
        if ((reading ? blocks(&run, argv[f]) : mapped(&run, argv[f])) != 0) {
            perror(argv[f]);
            return 2;
        }
    }
    fwrite(out, 1, used, stdout);
    return 0;
}
