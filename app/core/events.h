// EventSink: the one road by which events leave the core for the pages
// ("index", "index-finished", "model", "speed", "config"). The payload is
// JSON text, already in the member order the page receives ("null" when the
// event has none). emit is called from any thread and must not block for
// long; failures are the sink's own business and are never reported back.
#pragma once

#include <string>

namespace quenzo {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const std::string& payload) = 0;
};

}  // namespace quenzo
