// A front: the transport that carries posts to the core (core.h) and its
// answers back. Two of them, as equals: FastCGI for nginx in production
// (fastcgi.h) and HTTPS on its own for tests and demos (https.h). The program
// runs whichever the command line chose until a stop signal.
#pragma once

#include <string>

namespace morvesk::service {

class Front {
 public:
  virtual ~Front() = default;

  // Where it listens, for the operator: "fastcgi:PATH" or "https://ADDR:PORT".
  virtual std::string Where() const = 0;
  // Answers requests until Stop; false when it could not serve at all.
  virtual bool Serve() = 0;
  // True while Serve answers requests.
  virtual bool Running() const = 0;
  // Ends Serve from any thread. A Stop before Running may be lost.
  virtual void Stop() = 0;
};

}  // namespace morvesk::service
