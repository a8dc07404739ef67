/*
 * Builds schemas for tool arguments, writes them out as JSON Schema and checks values against
 * them. A schema holds one immutable case, shared by its copies; both the writing and the checking
 * visit that case and recurse into the schemas nested in it. Checking passes a chain of places
 * down the recursion and signals a failure by throwing, so a normal return means the value fits.
 * The two visits have to agree: a limit added to one alone would make the published schema differ
 * from what is enforced.
 */
#include "ParlorixCore/Schema.hpp"

#include <algorithm>
#include <cmath>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/Regex.hpp"

namespace parlorix {

namespace {

// Whole numbers of this magnitude and above are not taken as integers: beyond
// 2^53 a double no longer holds every integer.
constexpr double kIntegerLimit = 9e15;

// The name goes in unescaped: the result is for failure texts, not for JSON.
std::string quoted(std::string_view name) {
  std::string out = "\"";
  out += name;
  out += '"';
  return out;
}

// Never returns, which is what lets `check` use a pointer or number right after the test that
// rejects its absence.
[[noreturn]] void reject(const std::string& path, const std::string& reason) {
  throw ParlorixError(ErrorCode::invalidArguments, path + ": " + reason,
                      std::string(hint(ErrorCode::invalidArguments)));
}

// A pattern that does not compile is kept as one that accepts nothing.
std::shared_ptr<const std::optional<Regex>> compiledPattern(
    const std::optional<std::string>& pattern) {
  if (!pattern) return nullptr;
  return std::make_shared<const std::optional<Regex>>(Regex::compile(*pattern));
}

void setDescription(hublet::JSONObject& object, const std::optional<std::string>& description) {
  if (description) object.set("description", *description);
}

// An empty list gives an empty text; the separator stands only between texts, as in `a, b`.
std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

// Merges one lambda per case into a single callable for std::visit. A case added to the variant
// without a lambda in both visits does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the lambdas' types, which cannot be written out, be deduced from the braces.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// `case_` is declared before `pattern_` and so is initialized first. Moving `value` into it in the
// initializer list would empty the pattern before it is compiled; the move therefore waits for the
// body.
Schema::Schema(String value) : pattern_(compiledPattern(value.pattern)) {
  case_ = std::make_shared<const Case>(std::move(value));
}
// The case sits behind a shared pointer, so copying a schema copies no tree, and a case can itself
// contain schemas. A moved-from schema has no case left and must not be written out or checked
// with.
Schema::Schema(Integer value) : case_(std::make_shared<const Case>(std::move(value))) {}
Schema::Schema(Number value) : case_(std::make_shared<const Case>(std::move(value))) {}
Schema::Schema(Boolean value) : case_(std::make_shared<const Case>(std::move(value))) {}
Schema::Schema(Array value) : case_(std::make_shared<const Case>(std::move(value))) {}
Schema::Schema(Object value) : case_(std::make_shared<const Case>(std::move(value))) {}
Schema::Schema(OneOf value) : case_(std::make_shared<const Case>(std::move(value))) {}
Schema::Schema(Any value) : case_(std::make_shared<const Case>(std::move(value))) {}

Schema Schema::string(std::optional<std::string> description,
                      std::optional<std::vector<std::string>> enumeration,
                      std::optional<std::string> pattern) {
  // The braces build the case, and the non-explicit constructor turns it into a Schema.
  return String{std::move(description), std::move(enumeration), std::move(pattern)};
}

Schema Schema::integer(std::optional<std::string> description, std::optional<std::int64_t> minimum,
                       std::optional<std::int64_t> maximum) {
  return Integer{std::move(description), minimum, maximum};
}

Schema Schema::number(std::optional<std::string> description, std::optional<double> minimum,
                      std::optional<double> maximum) {
  return Number{std::move(description), minimum, maximum};
}

Schema Schema::boolean(std::optional<std::string> description) {
  return Boolean{std::move(description)};
}

Schema Schema::array(Schema of, std::optional<std::string> description,
                     std::optional<std::int64_t> minItems, std::optional<std::int64_t> maxItems) {
  return Array{std::move(of), std::move(description), minItems, maxItems};
}

// Each name in `required` should also be in `properties`: otherwise no object passes, being
// refused as missing the name or, when it has it, as holding an unknown property.
Schema Schema::object(std::vector<std::pair<std::string, Schema>> properties,
                      std::vector<std::string> required, std::optional<std::string> description) {
  return Object{std::move(properties), std::move(required), std::move(description)};
}

Schema Schema::oneOf(std::vector<Schema> alternatives, std::optional<std::string> description) {
  return OneOf{std::move(alternatives), std::move(description)};
}

Schema Schema::any(std::optional<std::string> description) {
  return Any{std::move(description)};
}

// Equality compares this form too, so a field not written here would not count when two schemas
// are compared.
hublet::JSON Schema::json() const {
  hublet::JSONObject object;
  std::visit(
      Overloaded{
          [&](const String& s) {
            object.set("type", "string");
            setDescription(object, s.description);
            // A list that is present but empty is still written, and `check` then refuses every
            // text; only an absent list means no restriction.
            if (s.enumeration) {
              object.set("enum", hublet::JSON::Array(s.enumeration->begin(), s.enumeration->end()));
            }
            if (s.pattern) object.set("pattern", *s.pattern);
          },
          [&](const Integer& s) {
            object.set("type", "integer");
            setDescription(object, s.description);
            if (s.minimum) object.set("minimum", *s.minimum);
            if (s.maximum) object.set("maximum", *s.maximum);
          },
          [&](const Number& s) {
            object.set("type", "number");
            setDescription(object, s.description);
            if (s.minimum) object.set("minimum", *s.minimum);
            if (s.maximum) object.set("maximum", *s.maximum);
          },
          [&](const Boolean& s) {
            object.set("type", "boolean");
            setDescription(object, s.description);
          },
          [&](const Array& s) {
            object.set("type", "array");
            setDescription(object, s.description);
            object.set("items", s.of.json());
            if (s.minItems) object.set("minItems", *s.minItems);
            if (s.maxItems) object.set("maxItems", *s.maxItems);
          },
          [&](const Object& s) {
            object.set("type", "object");
            setDescription(object, s.description);
            hublet::JSONObject properties;
            for (const auto& [name, schema] : s.properties)
              properties.set(name, schema.json());
            object.set("properties", std::move(properties));
            // Left out when empty, which means the same: nothing is required.
            if (!s.required.empty()) {
              object.set("required", hublet::JSON::Array(s.required.begin(), s.required.end()));
            }
            // States what `check` enforces by refusing undeclared names.
            object.set("additionalProperties", false);
          },
          [&](const OneOf& s) {
            // No `type` here: each alternative states its own.
            setDescription(object, s.description);
            hublet::JSON::Array alternatives;
            for (const auto& alternative : s.alternatives)
              alternatives.push_back(alternative.json());
            object.set("oneOf", std::move(alternatives));
          },
          [&](const Any& s) { setDescription(object, s.description); },
      },
      *case_);
  // For an Any without a description the object is still empty, the JSON Schema that accepts every
  // value.
  return object;
}

// A member's name or an item's place below the path of the value around
// it, in the stack of the check: a valid value builds no path text.
struct Schema::Path {
  const std::string* root = nullptr;  // the path given to `validate`, at the top
  // Points into the caller's stack frame, which outlives the nested check. A Path must not be kept
  // beyond that call.
  const Path* outer = nullptr;
  // A member's name, or none for an item.
  std::optional<std::string_view> member;
  // Read only when both `root` and `member` are unset.
  std::size_t item = 0;

  // Walks outward to the root, then appends on the way back: root `args`, member `to`, item 2
  // gives `args.to[2]`.
  std::string text() const {
    if (root) return *root;
    std::string out = outer->text();
    if (member) {
      out += '.';
      out += *member;
    } else {
      out += '[' + std::to_string(item) + ']';
    }
    return out;
  }
  [[noreturn]] void reject(const std::string& reason) const { parlorix::reject(text(), reason); }
};

void Schema::validate(const hublet::JSON& value, const std::string& path) const {
  check(value, Path{&path, nullptr, std::nullopt, 0});
}

void Schema::check(const hublet::JSON& value, const Path& at) const {
  std::visit(Overloaded{
                 [&](const String& s) {
                   const std::string* text = value.stringValue();
                   if (!text) at.reject("expected a string");
                   // The comparison is exact, case included. A text that is in the list must still
                   // match the pattern, if there is one.
                   if (s.enumeration && std::find(s.enumeration->begin(), s.enumeration->end(),
                                                  *text) == s.enumeration->end()) {
                     at.reject("expected one of " + joined(*s.enumeration, ", "));
                   }
                   // The search is not anchored: `\d{4}` accepts `ab12345`. A pattern meant for
                   // the whole text needs its own `^` and `$`.
                   if (pattern_ && !(*pattern_ && (*pattern_)->search(*text))) {
                     at.reject("does not match " + *s.pattern);
                   }
                 },
                 [&](const Integer& s) {
                   auto number = value.numberValue();
                   // 3.0 counts as an integer and 3.5 does not. NaN differs from itself and fails
                   // here; an infinity equals its rounding and is stopped by the limit below.
                   if (!number || std::round(*number) != *number) at.reject("expected an integer");
                   // Must come before the cast, since converting a double outside the range of
                   // int64 is undefined.
                   if (std::fabs(*number) >= kIntegerLimit)
                     at.reject("is too large for an integer");
                   auto whole = static_cast<std::int64_t>(*number);
                   if (s.minimum && whole < *s.minimum) {
                     at.reject("must be at least " + std::to_string(*s.minimum));
                   } else if (s.maximum && whole > *s.maximum) {
                     at.reject("must be at most " + std::to_string(*s.maximum));
                   }
                 },
                 [&](const Number& s) {
                   auto number = value.numberValue();
                   if (!number) at.reject("expected a number");
                   if (s.minimum && *number < *s.minimum) {
                     at.reject("must be at least " + hublet::JS::string(*s.minimum));
                   } else if (s.maximum && *number > *s.maximum) {
                     at.reject("must be at most " + hublet::JS::string(*s.maximum));
                   }
                 },
                 [&](const Boolean&) {
                   if (!value.boolValue()) at.reject("expected true or false");
                 },
                 [&](const Array& s) {
                   const auto* array = value.arrayValue();
                   if (!array) at.reject("expected an array");
                   // Made signed to compare with the signed limits. The count is tested before the
                   // items, so an array of the wrong length fails without a look inside.
                   auto count = static_cast<std::int64_t>(array->size());
                   if (s.minItems && count < *s.minItems) {
                     at.reject("needs at least " + std::to_string(*s.minItems) + " items");
                   }
                   if (s.maxItems && count > *s.maxItems) {
                     at.reject("allows at most " + std::to_string(*s.maxItems) + " items");
                   }
                   for (std::size_t i = 0; i < array->size(); ++i) {
                     s.of.check((*array)[i], Path{nullptr, &at, std::nullopt, i});
                   }
                 },
                 [&](const Object& s) {
                   const auto* object = value.objectValue();
                   if (!object) at.reject("expected an object");
                   // Returns the first declaration of the name, or null when it is undeclared.
                   auto property = [&](std::string_view name) -> const Schema* {
                     for (const auto& [key, schema] : s.properties) {
                       if (key == name) return &schema;
                     }
                     return nullptr;
                   };
                   // Undeclared names are looked for before missing ones, so a misspelling is
                   // reported as such: with `text` required and `txt` given, the failure names
                   // `txt`.
                   object->forEach([&](std::string_view name, const hublet::JSON&) {
                     if (!property(name)) at.reject("unknown property " + quoted(name));
                   });
                   for (const auto& name : s.required) {
                     if (!object->has(name)) at.reject("missing required property " + quoted(name));
                   }
                   object->forEach([&](std::string_view name, const hublet::JSON& member) {
                     // The lookup cannot give null here, because the first pass has already thrown
                     // for any undeclared name. Keep that pass ahead of this one.
                     property(name)->check(member, Path{nullptr, &at, name, 0});
                   });
                 },
                 [&](const OneOf& s) {
                   // Gathers why each alternative refused, in order, for the final text. With no
                   // alternatives every value is refused.
                   std::vector<std::string> failures;
                   for (const auto& alternative : s.alternatives) {
                     try {
                       alternative.check(value, at);
                       // The first alternative that accepts settles it, and later ones are not
                       // tried, so a value that fits two passes.
                       return;
                     } catch (const ParlorixError& error) {
                       // Only a ParlorixError counts as a refusal; any other exception leaves the
                       // check.
                       failures.push_back(error.message());
                     }
                   }
                   at.reject("matches none of the allowed shapes (" + joined(failures, "; ") + ")");
                 },
                 [](const Any&) {},
             },
             *case_);
}

}  // namespace parlorix
