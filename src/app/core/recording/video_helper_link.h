// The link between the program and tavol_video_helper, the process that runs
// the video writers (video_backend.h), so that their libraries and threads
// leave with it once a recording is written. One request, one answer, each a
// whole message on a stream socket; the helper's standard input is its end.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <cstddef>

namespace recording::helper {

// The first byte of a request. The helper answers each, and sends one
// message of its own at start: whether its module loaded (Ready).
enum class Op : quint8 { Ready = 0, Open = 1, Write = 2, Release = 3, Remux = 4 };

// The helper's file name beside the executable.
inline constexpr char kHelperName[] = "tavol_video_helper";

// Sends one message: `message` followed by `tail_size` bytes at `tail`
// (sent from where they lie, a frame's pixels), within `timeout_ms` (for
// ever when negative); false when the other end has gone or does not take it
// in time.
bool send_message(int fd, const QByteArray& message, const char* tail = nullptr, size_t tail_size = 0,
                  int timeout_ms = -1);

// Waits for one whole message, at most `timeout_ms` (for ever when
// negative); false on a timeout, the end of the stream or an error.
bool receive_message(int fd, QByteArray* message, int timeout_ms = -1);

}  // namespace recording::helper
