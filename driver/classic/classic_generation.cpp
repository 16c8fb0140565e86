#include "driver/classic/classic_generation.h"

#include "driver/discovery/classic_device.h"

namespace orvik {
namespace {

// Finds the driver's device node and answers nothing else yet.
class ClassicDeviceOnly final : public DriverBackend {
 public:
  explicit ClassicDeviceOnly(Env& env) : env_(env) {}
  int Detect() override { return OpenClassicDriver(env_.driver()); }

 private:
  Env& env_;
};

}  // namespace

std::unique_ptr<DriverBackend> MakeClassicBackend(const BackendContext& context) {
  return std::make_unique<ClassicDeviceOnly>(context.env);
}

}  // namespace orvik
