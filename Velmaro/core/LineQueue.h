// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The lines waiting for one text output (standard output, the log file),
// bounded in bytes. Lines come in batches of whole lines, each ending in
// "\n". What does not fit is dropped in whole lines and counted; the count
// goes out as one drop note (see dropNote) exactly where the lines went
// missing, as soon as there is room again or the output has caught up.
//
// Not thread-safe: the owner guards it (LogWriter hands batches in on the
// event loop's thread and takes them out on its writer thread).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmaro {

class LineQueue {
public:
    explicit LineQueue(std::size_t bound)
        : bound_(bound)
    {
    }

    // Takes the whole lines of `batch` (`lines` of them) that fit; leaves
    // `batch` empty. Allocates nothing once the buffers have grown: an empty
    // queue swaps buffers with the batch.
    void push(std::string& batch, std::size_t lines);

    // Something for the writer: lines, or a drop note.
    bool hasWork() const { return !waiting_.empty() || dropped_ > 0; }

    // Moves what waits into `out` (which must be empty); a pending drop
    // note comes along when nothing waits before it. The bytes count
    // against the bound until done() or failed().
    void take(std::string& out);
    // The bytes taken last were written.
    void done();
    // Only the first `written` bytes of `taken` (what take() gave) went out.
    // A line begun in them is the writer's to finish; the lines after it are
    // dropped and counted, and so are again the lines that drop notes among
    // them told of. Returns the end of the begun line in `taken` (`written`
    // when none was begun).
    std::size_t failed(const std::string& taken, std::size_t written);
    // The writer gave up on `lines` lines it had begun: they count as dropped.
    void lost(std::uint64_t lines) { drop(lines); }

    // Bytes held: waiting plus taken but not done.
    std::size_t held() const { return waiting_.size() + inFlight_; }
    std::size_t bound() const { return bound_; }
    // Every line dropped since the start.
    std::uint64_t droppedTotal() const { return droppedTotal_; }

private:
    // A drop note in a buffer: where it starts and the lines it tells of.
    struct Note {
        std::size_t at;
        std::uint64_t lines;
    };

    void drop(std::uint64_t lines);
    void appendPendingNote(std::string& to, std::vector<Note>& notes);

    std::size_t bound_;
    std::string waiting_;
    std::vector<Note> waitingNotes_;
    std::size_t inFlight_ = 0;
    std::vector<Note> takenNotes_;
    std::uint64_t dropped_ = 0;  // not yet told
    std::uint64_t droppedTotal_ = 0;
};

}  // namespace velmaro
