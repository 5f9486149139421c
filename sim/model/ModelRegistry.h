#pragma once
// The device families the simulator can play, by the name scenarios use.

#include "sim/model/DeviceModel.h"

#include <memory>
#include <span>
#include <string_view>

namespace Cartivo::Sim {

struct ModelType {
    std::string_view kind;        // scenario name, e.g. "qd32"
    std::string_view description; // one line for help texts
    std::unique_ptr<DeviceModel> (*create)();
};

// Every family, in the order help texts list them.
std::span<const ModelType> modelTypes();

// A new model of the family. Throws ModelError naming the known families
// when kind is not one of them.
std::unique_ptr<DeviceModel> createModel(std::string_view kind);

} // namespace Cartivo::Sim
