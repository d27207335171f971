// Registry of the model types provided by the plug-in libraries of one
// directory.
#ifndef QOV_MODELFACTORY_H_
#define QOV_MODELFACTORY_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

class QovModel;
class QovModelFactory;

// Gives a model back to the factory that made it, which frees it inside its
// plug-in; a handle without factory frees nothing.
struct QovModelReturn {
  QovModelFactory* factory = nullptr;
  void operator()(QovModel* model) const;
};

// A model made by a plug-in; the factory must outlive the handle.
typedef std::unique_ptr<QovModel, QovModelReturn> QovModelHandle;

// The plug-in functions that make and free objects of one model type.
struct QovModelFactoryEntry {
  QovModel* (*create)();
  void (*destroy)(QovModel*);
  std::string fileName;  // the plug-in's, for messages
};

// Loads every plug-in of a directory when constructed and keeps them loaded
// until destroyed. Models are created and freed inside their plug-in, so
// every model made here must be handed back to deleteModel() before the
// factory goes.
class QovModelFactory {
 public:
  explicit QovModelFactory(const std::string& directory);
  ~QovModelFactory();

  QovModelFactory(const QovModelFactory&) = delete;
  QovModelFactory& operator=(const QovModelFactory&) = delete;

  // False when the directory could not be listed; the message then says
  // which and why, once for a whole layout.
  bool directoryOpened() const { return directoryOpened_; }
  std::string unopenedDirectoryMessage() const;

  // True when a loaded plug-in provides the type.
  bool hasType(const std::string& type) const {
    return registry.count(type) > 0;
  }
  // A new model of the type, or null for an unknown type, with a message
  // that names the type and the directory searched.
  QovModel* newModelOfType(const std::string& type);
  // The same as a handle that frees the model through its plug-in.
  QovModelHandle createModel(const std::string& type);
  // Frees a model through the plug-in of its type; null is ignored.
  void deleteModel(QovModel* model);

 private:
  void loadPlugin(const std::string& directory, const std::string& fileName);
  QovModel* createThrough(const QovModelFactoryEntry& entry,
                          const std::string& type);
  // The directory as the messages show it: absolute where it can be.
  std::string shownDirectory() const;

  const int expectedMajor = 1;
  const int expectedMinor = 0;
  const std::string directory_;
  bool directoryOpened_ = false;
  std::string directoryFault_;  // the system's reason when not opened
  std::map<std::string, QovModelFactoryEntry> registry;
  std::vector<void*> libraries;  // dlopen handles, in load order
};

#endif  // QOV_MODELFACTORY_H_
