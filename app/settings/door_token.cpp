/*
 * Draws the door's token from random_hex and puts its own text on a failure.
 */
#include "app/settings/door_token.h"

#include "base/random_token.h"

namespace quenzo {

Result<std::string> new_door_token() {
  Result<std::string> token = random_hex(32);
  if (!token) return Error("the system has a random generator");
  return token;
}

}  // namespace quenzo
