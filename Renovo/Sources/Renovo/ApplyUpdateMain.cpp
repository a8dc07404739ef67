// A swap helper that a build may ship instead of the built-in script.
#include <string>
#include <vector>

#include "Renovo/UpdateSwap.hpp"

int main(int argc, char** argv) {
  renovo::UpdateSwap::run(std::vector<std::string>(argv, argv + argc));
}
