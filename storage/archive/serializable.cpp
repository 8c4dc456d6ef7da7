/*
 * Maps class names to class records and creates objects from them. Static registrations fill the
 * map; Create looks a name up, then follows the record's base links before calling its factory.
 * The map holds plain pointers, so records must stay alive.
 */
#include "storage/archive/serializable.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace qx {
namespace {

using ClassMap = std::map<std::string, const RuntimeClass*, std::less<>>;

// Function-local so that registrations from any static initialiser find it built.
ClassMap& Classes() {
  static ClassMap classes;
  return classes;
}

}  // namespace

bool RuntimeClass::IsDerivedFrom(const RuntimeClass& other) const {
  // Compares record addresses, not names, so a class must have exactly one record.
  for (const RuntimeClass* cls = this; cls; cls = cls->base)
    if (cls == &other) return true;
  return false;
}

const RuntimeClass& CAbstract::Class() {
  static const RuntimeClass record{
      "CAbstract", kModelClassSchema, nullptr,
      []() -> std::unique_ptr<CAbstract> { return std::make_unique<CAbstract>(); }};
  return record;
}

const RuntimeClass& CAbstract::GetRuntimeClass() const { return Class(); }
CAbstract::~CAbstract() = default;
void CAbstract::Serialize(Archive&) {}

static const ClassRegistration abstractRegistration(CAbstract::Class());

namespace class_registry {

void Register(const RuntimeClass& cls) {
  auto [it, inserted] = Classes().emplace(cls.className, &cls);
  // emplace keeps the first entry, so registering the same record twice passes and only a
  // different one aborts.
  if (!inserted && it->second != &cls) {
    std::fprintf(stderr, "two serialisable classes are named %s\n", cls.className);
    std::abort();
  }
}

const RuntimeClass* Find(std::string_view name) {
  auto it = Classes().find(name);
  return it == Classes().end() ? nullptr : it->second;
}

std::unique_ptr<CAbstract> Create(std::string_view name, const RuntimeClass& required) {
  const RuntimeClass* cls = Find(name);
  // The base check comes before the factory call, so a foreign class is never constructed.
  if (!cls || !cls->IsDerivedFrom(required) || !cls->create) return nullptr;
  return cls->CreateObject();
}

}  // namespace class_registry
}  // namespace qx
