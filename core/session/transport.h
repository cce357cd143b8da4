// The transports a session can run on, in the order BeginCard tries them.
//
// A transport finds and opens its cards, starts them (once the channels are
// numbered and prepared) and stops them again. BeginCard walks kTransports:
// the first that finds a card runs the session and becomes
// DriverState::active_transport; EndCard stops that one. All cards of a
// session are on one bus.
//
// Adding a bus: its find/start/stop calls and a row in kTransports
// (session.cpp).
//
// Thread: the application thread (BeginCard, EndCard).
#pragma once

#include <cstdint>

#include "core/cards/card_family.h"

namespace cardcore {

struct Transport {
  CardBus bus;
  int (*find)();                          // opens/identifies the bus's cards; 1 when there is one
  int (*start)(int first, int second);    // lets the found cards run; always 1
  int (*stop)();                          // stops what start began; always 1
  const char* not_found;                  // console line (after "\n") and error text when none is found
};

extern const Transport kTransports[2];    // USB first, then PCI

}  // namespace cardcore
