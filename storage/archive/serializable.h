// CAbstract, the serialisable base of every model class, its run-time class
// record, and the class registry that recreates objects by class name when a
// saved scan is loaded.
//
// Declaring a serialisable class (the found-file model, the scan result, the
// deep scanner, every carver, disks and partitions):
//
//   // my_carver.h
//   class CDeepXYZ : public CDeepAbstract {
//     QX_DECLARE_SERIAL(CDeepXYZ)
//    public:
//     void Serialize(Archive& ar) override;
//   };
//
//   // my_carver.cpp (inside namespace qx)
//   QX_IMPLEMENT_SERIAL(CDeepXYZ, CDeepAbstract)
//
// QX_IMPLEMENT_SERIAL registers the class under its own name ("CDeepXYZ") at
// start-up, with schema 8 (versionable, record word 0x80000008), a factory that
// default-constructs it, and its base for IsKindOf. Put it in the .cpp that
// defines the class's other virtual functions: the linker keeps that object file
// whenever the class is used, and with it the registration. A class that the
// program never names is dropped from a static library and cannot be created by
// name, so whoever loads classes by name (the deep scanner's carver table) must
// reference them.
//
// The registry is filled during static initialisation and only read afterwards;
// reading it is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace qx {

class Archive;
class CAbstract;

// Record word of every model class: versionable (0x80000000) schema 8.
inline constexpr uint32_t kVersionableSchema = 0x80000000;
inline constexpr uint32_t kModelClassSchema = kVersionableSchema | 8;

// The run-time class record: name, schema word, base and factory.
struct RuntimeClass {
  const char* className;
  uint32_t schema;
  const RuntimeClass* base;  // null for CAbstract
  std::unique_ptr<CAbstract> (*create)();

  // True when this class is `other` or derives from it.
  bool IsDerivedFrom(const RuntimeClass& other) const;
  std::unique_ptr<CAbstract> CreateObject() const { return create(); }
};

// The empty serialisable base. Serialize writes and reads nothing.
class CAbstract {
 public:
  static const RuntimeClass& Class();
  virtual const RuntimeClass& GetRuntimeClass() const;
  virtual ~CAbstract();
  virtual void Serialize(Archive& ar);

  bool IsKindOf(const RuntimeClass& cls) const { return GetRuntimeClass().IsDerivedFrom(cls); }
};

namespace class_registry {

// Adds a class; a second class with the same name is a programming error and
// aborts at start-up (two carvers must never share a saved name).
void Register(const RuntimeClass& cls);
// The class registered under `name`, or null.
const RuntimeClass* Find(std::string_view name);
// A new object of the class named `name` when it exists and derives from
// `required`; null otherwise (unknown or not allowed at that place).
std::unique_ptr<CAbstract> Create(std::string_view name, const RuntimeClass& required);

}  // namespace class_registry

struct ClassRegistration {
  explicit ClassRegistration(const RuntimeClass& cls) { class_registry::Register(cls); }
};

}  // namespace qx

#define QX_DECLARE_SERIAL(ClassName)                          \
 public:                                                      \
  static const ::qx::RuntimeClass& Class();                   \
  const ::qx::RuntimeClass& GetRuntimeClass() const override; \
                                                              \
 private:

#define QX_IMPLEMENT_SERIAL(ClassName, BaseName)                                             \
  const ::qx::RuntimeClass& ClassName::Class() {                                             \
    static const ::qx::RuntimeClass record{                                                  \
        #ClassName, ::qx::kModelClassSchema, &BaseName::Class(),                             \
        []() -> std::unique_ptr<::qx::CAbstract> { return std::make_unique<ClassName>(); }}; \
    return record;                                                                           \
  }                                                                                          \
  const ::qx::RuntimeClass& ClassName::GetRuntimeClass() const { return Class(); }           \
  static const ::qx::ClassRegistration qx_class_registration_##ClassName(ClassName::Class());
