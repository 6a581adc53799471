// Unit tests link a program_exit that throws, so a fatal message can be observed.
#pragma once
namespace test {
struct Exit {
  int status;
};
}  // namespace test
