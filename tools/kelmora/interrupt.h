// Ctrl-C (SIGINT) and SIGTERM while the tool talks to a meter. What an interrupt does depends on the
// command that runs:
//
// - Stop (reads): the next channel read or write reports the host's stop request, the library ends the
//   operation at once, and the command prints what it read so far.
// - Hold (writes that must not stop halfway: tariff schedule, clock, relay): the interrupt is noted and
//   a message says that the tool stops once the write is complete; the write goes on to its end.
// - Between blocks (firmware update): the block on the line is finished; the stop comes before the
//   next block is sent (allowStopNow, called by the progress callback between blocks).
#pragma once

#include <cstdint>

#include <kelmora/channels.h>

namespace kel::tools::interrupt {

enum class Rule { Stop, Hold, BetweenBlocks };

// Installs the handlers for SIGINT and SIGTERM (once).
void install();
// The rule for what runs now; message is what the tool says when an interrupt comes under Hold or
// BetweenBlocks (copied; at most 255 bytes are kept).
void setRule(Rule rule, const char* message = "");
// True once an interrupt came.
bool requested();
// The signal that came (SIGINT or SIGTERM), 0 when none.
int signalNumber();
// Between blocks: turns an interrupt that came into a stop of the next exchange.
void allowStopNow();

// Makes the channel's read and write slots honour a stop: once stopped, a write sends nothing and a
// read returns KEL_STOP_REQUESTED. The channel keeps its lock and its other slots.
void guardChannel(Kel_SerialChannel* channel);

}  // namespace kel::tools::interrupt
