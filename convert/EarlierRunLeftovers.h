#pragma once

#include <string>

namespace fotoshuttle {

struct LeftoversCleared {
    int temporariesRemoved = 0;
    int namesRestored = 0;
    int namesStillTaken = 0;  // parked names whose original name is taken: kept in the record
};

// Cleans up after runs of this program on this machine that were killed: removes their hidden
// temporaries from outputFolder (known by the run in their names) and gives back the source
// names that their journals beside logPath say they parked, without replacing anything. Only
// runs that certainly have ended, and only files of this user; everything else (other users,
// other machines sharing the folders, instances running now, a user's "my$$$photo.jpg") stays.
// On a folder of a network file system a run of an earlier boot is not known to have ended (a
// clone of this machine may be running it): its leftovers there stay too.
LeftoversCleared ClearEarlierRunLeftovers(const std::string& outputFolder,
                                          const std::string& logPath);

}  // namespace fotoshuttle
