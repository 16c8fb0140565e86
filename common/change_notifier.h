// How the poll cycle tells the registered clients that the configuration
// changed; the server's client registry answers it.
#pragma once

namespace orvik {

class ChangeNotifier {
 public:
  virtual ~ChangeNotifier() = default;
  // Clears configChanged and tells every client that the configuration
  // changed.
  virtual void MarkClientsChanged() = 0;
};

}  // namespace orvik
