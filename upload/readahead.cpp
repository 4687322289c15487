/*
 * Fills a four-slot ring from the file on one thread and drains it through read() on another, with
 * one mutex and condition variable guarding the shared state. The reader thread lives as long as
 * the object and sleeps until begin() or seek() makes it active through restart(). File reads and
 * hashing run with the lock released, marked by busy; begin(), seek() and end() wait for that to
 * clear before they touch the file, digest or ring.
 */
#include "readahead.h"

#include <QFile>

#include <openssl/evp.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// As large as the client's upload buffer; a few of them keep it fed while one is hashed.
constexpr qint64 kChunkBytes = 512 * 1024;
constexpr int kChunks = 4;

struct Chunk
{
    std::unique_ptr<char[]> data {new char[kChunkBytes]};
    qint64 size = 0;
    qint64 used = 0;
};

struct DigestDeleter
{
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

struct ReadAhead::Private
{
    std::mutex mutex;
    std::condition_variable changed;
    std::array<Chunk, kChunks> ring;
    int head = 0; // the oldest chunk not yet copied out
    int count = 0;
    QFile *file = nullptr;
    const QVector<BytePatch> *patches = nullptr;
    qint64 declared = 0;
    qint64 readTo = 0; // the next offset the reader reads
    bool active = false;
    bool ended = false; // no more chunks will come: all read, or the file ended or failed
    qint64 endStatus = 0; // 0 ended early, -1 read error
    bool busy = false; // the reader is reading or hashing outside the lock
    bool fromStart = false;
    bool quit = false;
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest {EVP_MD_CTX_new()};
    bool digestOk = false;
    std::thread reader;

    void run();
    void restart(qint64 offset);
    // After finishing a chunk the reader keeps the lock into its next test, so this wait can last
    // until the ring is full or the input has ended.
    void waitIdle(std::unique_lock<std::mutex> &lock)
    {
        changed.wait(lock, [this] { return !busy; });
    }
};

void ReadAhead::Private::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return quit || (active && !ended && count < kChunks); });
        if (quit)
            return;
        // read() may advance head while the lock is released, but it lowers count by as much, so
        // the slot stays right: head 3 with count 2 gives slot 1, as does head 0 with count 1.
        Chunk &chunk = ring[(head + count) % kChunks];
        const qint64 at = readTo;
        const qint64 want = qMin(kChunkBytes, declared - at);
        busy = true;
        lock.unlock();
        const qint64 got = file->read(chunk.data.get(), want);
        if (got > 0 && patches)
            LocationScrubber::apply(*patches, at, chunk.data.get(), got);
        lock.lock();
        // want is above zero here, since ended is set once readTo reaches declared, so 0 means the
        // file is shorter than declared.
        if (got <= 0) {
            ended = true;
            endStatus = got < 0 ? -1 : 0;
            busy = false;
            changed.notify_all();
            continue;
        }
        chunk.size = got;
        chunk.used = 0;
        ++count;
        readTo += got;
        ended = readTo >= declared;
        changed.notify_all();
        // Hashed while the sender copies it out: a chunk is reused only after this returns.
        lock.unlock();
        const bool hashed = EVP_DigestUpdate(digest.get(), chunk.data.get(), size_t(got)) == 1;
        lock.lock();
        digestOk = digestOk && hashed;
        busy = false;
        changed.notify_all();
    }
}

void ReadAhead::Private::restart(qint64 offset)
{
    head = 0;
    count = 0;
    readTo = offset;
    // With nothing left to read, as for a declared size of 0, the reader stays asleep and read()
    // gives 0 at once.
    ended = readTo >= declared;
    endStatus = 0;
    fromStart = offset == 0;
    // A digest begun past offset 0 would miss the earlier bytes, so only a start from 0 can yield
    // a checksum.
    digestOk = fromStart && digest && EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) == 1;
    active = true;
    changed.notify_all();
}

ReadAhead::ReadAhead() : d(new Private)
{
    d->reader = std::thread([this] { d->run(); });
}

ReadAhead::~ReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->quit = true;
        d->changed.notify_all();
    }
    // quit is tested only between chunks, so this waits out a read or hash in progress.
    d->reader.join();
}

void ReadAhead::begin(QFile *file, qint64 declared, const QVector<BytePatch> *patches)
{
    std::unique_lock<std::mutex> lock(d->mutex);
    d->waitIdle(lock);
    d->file = file;
    d->declared = declared;
    d->patches = patches;
    d->restart(0);
}

qint64 ReadAhead::read(char *buffer, qint64 max)
{
    std::unique_lock<std::mutex> lock(d->mutex);
    d->changed.wait(lock, [this] { return d->count > 0 || d->ended || !d->active; });
    // Chunks already in the ring are handed out before an early end or error is reported.
    if (d->count == 0)
        return d->active && d->ended && d->readTo < d->declared ? d->endStatus : 0;
    Chunk &chunk = d->ring[d->head];
    const qint64 n = qMin(max, chunk.size - chunk.used);
    memcpy(buffer, chunk.data.get() + chunk.used, size_t(n));
    chunk.used += n;
    if (chunk.used == chunk.size) {
        d->head = (d->head + 1) % kChunks;
        --d->count;
        d->changed.notify_all();
    }
    return n;
}

bool ReadAhead::seek(qint64 offset)
{
    std::unique_lock<std::mutex> lock(d->mutex);
    d->waitIdle(lock);
    if (!d->file || offset < 0 || offset > d->declared || !d->file->seek(offset))
        return false;
    d->restart(offset);
    return true;
}

QByteArray ReadAhead::end()
{
    std::unique_lock<std::mutex> lock(d->mutex);
    d->waitIdle(lock);
    // The wait above matters even when read() has given everything, as the last chunk may still be
    // in hashing.
    const bool whole
        = d->active && d->fromStart && d->digestOk && d->readTo == d->declared && d->count == 0;
    d->active = false;
    d->file = nullptr;
    d->patches = nullptr;
    if (!whole)
        return QByteArray();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(d->digest.get(), md, &length) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(md), int(length));
}
