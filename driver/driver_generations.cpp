/*
 * Supplies the fixed table that pairs each driver kind and name with the function that makes its
 * backend.
 */
#include "driver/driver_generations.h"

#include "driver/classic/classic_generation.h"
#include "driver/driver_handle.h"
#include "driver/mp/mp_generation.h"
#include "driver/mp133/mp133_generation.h"

namespace orvik {
namespace {

constexpr DriverGeneration kGenerations[] = {
    {DRIVER_KIND_LINUX, "classic", MakeClassicBackend},
    {DRIVER_KIND_MP133, "mp133", MakeMp133Backend},
    {DRIVER_KIND_MP, "mp", MakeMpBackend},
};

}  // namespace

// The span refers to static storage, so callers may keep it.
std::span<const DriverGeneration> DriverGenerations() { return kGenerations; }

}  // namespace orvik
