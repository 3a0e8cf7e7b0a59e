#pragma once
// An index of a recording: everything its reading made (the store with its
// pyramid, the labels, the units, where its lines are), kept in a file so
// that opening the recording again takes no parse and next to no memory of
// the process's own. The index file is mapped copy-on-write: its pages are
// the system's file cache, shared and given back under pressure, and a
// recording of a year opens in milliseconds.
//
// An index is kept per file (device and inode) in a folder of caches,
// $XDG_CACHE_HOME/tensiograf (~/.cache/tensiograf), made 0700. It is never
// trusted blindly: it names the recording's device, inode, size and
// modification time and the fingerprint of what was read (Recording::Print:
// the bytes, a hash of the first and of the last of them), and each of its
// sections carries a hash of its own. It is used when all of them still
// hold; a recording that only grew since (its size and time changed, the
// bytes read are still there) is taken from its index and read on from
// where the index ends; anything else (a file written anew, cut short,
// replaced by another of the same size, an index that is corrupted or was
// written by another version) is read again and indexed anew.
//
// Indexes are written whole under a temporary name and renamed, so a
// reader never sees half of one; one left behind by a crash fails its
// hashes and is written anew.

#include "series/Recording.h"

#include <QByteArray>

#include <memory>

namespace series {

class Index {
public:
    // The folder of indexes: $XDG_CACHE_HOME/tensiograf, else
    // ~/.cache/tensiograf; empty when neither can be named.
    static QByteArray DefaultFolder();

    // Writes the index of recording (read from the file open at its
    // File()) into folder. False when it cannot be written; nothing is
    // left behind then.
    static bool Save(const Recording& recording, const QByteArray& folder);

    // The recording of the file open at fd, from its index in folder, when
    // there is one that still holds for it; nullptr otherwise. grew: the file
    // has more than the index knows (read it on with Follow).
    static std::unique_ptr<Recording> Load(const QByteArray& folder, int fd, const QByteArray& path,
                                           const Recording::Options& options, bool& grew);

    // The index file of the file open at fd.
    static QByteArray FileFor(const QByteArray& folder, int fd);
};

} // namespace series
