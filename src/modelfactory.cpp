#include "modelfactory.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "errorlog.h"
#include "model.h"

namespace {

typedef int (*VersionFunction)();
typedef QovModel* (*CreateFunction)();
typedef void (*DestroyFunction)(QovModel*);
typedef std::string (*IdentifierFunction)();

// The platform's plug-in suffix; a file is tried when its name contains it
// anywhere (case-sensitive), so "name.so.1" is tried and "NAME.SO" is not.
const char kPluginSuffix[] = ".so";

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

template <typename Function>
Function lookUp(void* library, const char* name) {
  return reinterpret_cast<Function>(dlsym(library, name));
}

int versionOf(void* library, const char* name) {
  const VersionFunction version = lookUp<VersionFunction>(library, name);
  return version != nullptr ? version() : 0;
}

}  // namespace

QovModelFactory::QovModelFactory(const std::string& directory)
    : directory_(directory) {
  const std::unique_ptr<DIR, DirCloser> listing(opendir(directory.c_str()));
  if (!listing) return;
  directoryOpened = true;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string fileName = entry->d_name;
    if (fileName.find(kPluginSuffix) == std::string::npos) continue;
    loadPlugin(directory, fileName);
  }
}

void QovModelFactory::loadPlugin(const std::string& directory,
                                 const std::string& fileName) {
  const std::string path = directory + "/" + fileName;
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    printf("Fail\n");
    return;
  }
  // A rejected library stays loaded with the others until the factory goes.
  libraries.push_back(library);

  const int major = versionOf(library, "QovPluginMajorVersion");
  const int minor = versionOf(library, "QovPluginMinorVersion");
  if (major != expectedMajor) {
    printf("\t%s\t\t", fileName.c_str());
    printf("Fail: Invalid interface version (%d.%d instead of %d.%d)\n", major,
           minor, expectedMajor, expectedMinor);
    return;
  }

  const CreateFunction create = lookUp<CreateFunction>(library, "QovModelCreate");
  const DestroyFunction destroy =
      lookUp<DestroyFunction>(library, "QovModelDestroy");
  const IdentifierFunction identifier =
      lookUp<IdentifierFunction>(library, "QovModelIdentifier");
  if (create == nullptr || destroy == nullptr || identifier == nullptr) {
    printf("\t%s\t\t", fileName.c_str());
    printf("Fail: Invalid plugin.\n");
    return;
  }

  const std::string type = identifier();
  if (registry.count(type) != 0) {
    printf("\t%s\t\t", fileName.c_str());
    printf("Fail: Name \"%s\" is already loaded\n", type.c_str());
    return;
  }
  registry[type] = QovModelFactoryEntry{create, destroy};
}

QovModelFactory::~QovModelFactory() {
  for (void* library : libraries) dlclose(library);
}

QovModel* QovModelFactory::newModelOfType(const std::string& type) {
  const std::map<std::string, QovModelFactoryEntry>::const_iterator entry =
      registry.find(type);
  if (entry == registry.end()) {
    qovPrintError("Cannot create model \"%s\" becuse it is of unknown type.",
                  type.c_str());
    if (directoryOpened) {
      printf("\tNo plug-in in \"%s\" provides it.\n",
             shownDirectory().c_str());
    } else {
      printf("\tThe plug-in directory \"%s\" could not be opened.\n",
             shownDirectory().c_str());
    }
    return nullptr;
  }
  return entry->second.create();
}

std::string QovModelFactory::shownDirectory() const {
  if (directory_.empty() || directory_[0] == '/') return directory_;
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return directory_;
  return std::string(buffer) + "/" + directory_;
}

void QovModelFactory::deleteModel(QovModel* model) {
  if (model == nullptr) return;
  const std::string type = model->modelType();
  const std::map<std::string, QovModelFactoryEntry>::const_iterator entry =
      registry.find(type);
  if (entry == registry.end()) {
    qovPrintError(
        "Cannot destroy model \"%s\" becuse it is of unknown type.",
        type.c_str());
    return;
  }
  entry->second.destroy(model);
}

QovModelHandle QovModelFactory::createModel(const std::string& type) {
  return QovModelHandle(newModelOfType(type), QovModelReturn{this});
}

void QovModelReturn::operator()(QovModel* model) const {
  if (factory != nullptr) factory->deleteModel(model);
}
