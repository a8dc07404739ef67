/*
 * Converts between a menu choice and a chat's stored rule; an absent rule stands for the default,
 * so each conversion undoes the other.
 */
#include "ParlorixUI/model/ReachChoice.hpp"

namespace parlorix {

std::optional<Reach> reachOf(ReachChoice choice) {
  switch (choice) {
    case ReachChoice::useDefault:
      return std::nullopt;
    case ReachChoice::hidden:
      return Reach::hidden;
    case ReachChoice::listed:
      return Reach::listed;
    case ReachChoice::ask:
      return Reach::ask;
    case ReachChoice::readable:
      return Reach::readable;
  }
  // Reached only by a value outside the enumeration, which counts as the default.
  return std::nullopt;
}

ReachChoice choiceOf(std::optional<Reach> rule) {
  if (!rule) return ReachChoice::useDefault;
  switch (*rule) {
    case Reach::hidden:
      return ReachChoice::hidden;
    case Reach::listed:
      return ReachChoice::listed;
    case Reach::ask:
      return ReachChoice::ask;
    case Reach::readable:
      return ReachChoice::readable;
  }
  return ReachChoice::useDefault;
}

// defaultReach matters only for useDefault; a choice with its own reach ignores it.
std::string title(ReachChoice choice, Reach defaultReach) {
  if (auto reach = reachOf(choice)) return std::string(parlorix::title(*reach));
  return "Default (" + std::string(parlorix::title(defaultReach)) + ")";
}

}  // namespace parlorix
