/*
 * Maps each scenario name to a factory that builds a fresh model of that family. Lookups go
 * through a fixed table whose row order is also the order modelTypes() hands out.
 */
#include "sim/model/ModelRegistry.h"

#include "sim/model/CvModel.h"
#include "sim/model/Qd31Model.h"
#include "sim/model/Qd32Model.h"
#include "sim/model/Qd33Model.h"
#include "sim/model/VtModel.h"
#include "sim/model/Vx300Model.h"

namespace Cartivo::Sim {

namespace {

template <typename Model>
std::unique_ptr<DeviceModel> make()
{
    return std::make_unique<Model>();
}

// The family is a template argument, so each instantiation is a plain function without arguments
// and fits the create pointer of ModelType.
template <Vx300Model::Family Family>
std::unique_ptr<DeviceModel> makeVx300()
{
    return std::make_unique<Vx300Model>(Family);
}

// One row per family; the drawer controllers and the other power families
// add theirs here.
constexpr ModelType Types[] = {
    {"qd32", "QD32 power module (0x09ae/0x3105)", &make<Qd32Model>},
    {"vt", "VT power module, command frames (0x09ae/0x0001)", &make<VtModel>},
    {"cv", "CV power module, register pages (0x1b14/0x07d7)", &make<CvModel>},
    {"vx300cv", "VX300CV power module (0x09ae/0x3107)", &makeVx300<Vx300Model::Family::CV>},
    {"vx300lx", "VX300LX power module (0x09ae/0x3106)", &makeVx300<Vx300Model::Family::LX>},
    {"qd31", "QD31 six-drawer controller (0x1b14/0x0666)", &make<Qd31Model>},
    {"qd33", "QD33 fifteen-drawer controller (0x2047/0x0971)", &make<Qd33Model>},
};

} // namespace

std::span<const ModelType> modelTypes()
{
    return Types;
}

std::unique_ptr<DeviceModel> createModel(std::string_view kind)
{
    // The list of known names is built during the search, so a miss names every row, as in
    // "(known: qd32, vt, cv, ...)". A match returns before the list is used.
    std::string known;
    for (const auto& type : Types) {
        if (type.kind == kind)
            return type.create();
        known += known.empty() ? "" : ", ";
        known += type.kind;
    }
    throw ModelError("unknown device model '" + std::string(kind) + "' (known: " + known + ")");
}

} // namespace Cartivo::Sim
