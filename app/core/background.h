// BackgroundService: a part of the application that runs on threads of its
// own (the folder watcher, the door). App holds each one while it runs;
// dropping it stops it and joins every thread it started, so nothing it
// runs outlives App.
#pragma once

namespace quenzo {

class BackgroundService {
 public:
  virtual ~BackgroundService() = default;
  // Stops taking new work at once (the door closes its listener) and
  // returns; work already under way ends in the destructor.
  virtual void stop_intake() {}
};

}  // namespace quenzo
