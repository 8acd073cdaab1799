/*
 * Runs the three generators and pairs each result with its member name; both maps come from one
 * landscape and are moved out.
 */
#include "datagen.h"

namespace velmaron::datagen {

std::vector<NamedMember> make_members() {
    Landscape land = make_landscape();
    std::vector<NamedMember> members;
    members.push_back({"tunnel.tab", make_tunnel_table()});
    members.push_back({"voxel.mp", std::move(land.height_map)});
    members.push_back({"voxel.mt", std::move(land.colour_map)});
    members.push_back({"thing.tab", make_thing_table()});
    return members;
}

} // namespace velmaron::datagen
