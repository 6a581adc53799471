// Message numbers, named once for every program: the same numbers as dat/en_msgs.txt.
#pragma once

enum : unsigned {
  MSG_CANT_OPEN = 141,
  MSG_CANT_CREATE = 378,
};
