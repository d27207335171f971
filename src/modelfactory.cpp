/*
 * Finds the plug-in libraries of one directory and checks each for a matching interface version,
 * kernel layout and the three exported functions. It then records a create and destroy pair under
 * the type name the plug-in reports. The constructor does all the loading, and later creation and
 * destruction look the type up in that registry, so a model is freed by the plug-in that made it.
 * Handles carry the factory as their deleter, which is why the factory must outlive them.
 * Exceptions thrown by a plug-in's identifier or create function are caught and reported rather
 * than passed on.
 */
#include "modelfactory.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "errorlog.h"
#include "escapetext.h"
#include "kernellayout.h"
#include "model.h"
#include "outputprobe.h"

namespace {

typedef int (*VersionFunction)();
typedef QovModel* (*CreateFunction)();
typedef void (*DestroyFunction)(QovModel*);
typedef std::string (*IdentifierFunction)();
// lookUp casts dlsym's untyped address to one of these, so each must match the exported function
// exactly.
typedef std::uint64_t (*KernelLayoutFunction)();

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
  // An absent export reads as version 0, so a plug-in without QovPluginMajorVersion fails the
  // major check.
  return version != nullptr ? version() : 0;
}

// A plug-in without the export was built before kernels were told apart,
// so it cannot be the same kernel.
bool sameKernelLayout(void* library) {
  const KernelLayoutFunction layout =
      lookUp<KernelLayoutFunction>(library, "QovKernelLayout");
  return layout != nullptr && layout() == qovKernelLayout();
}

// What a plug-in threw, for the exception that is current inside a catch
// block.
std::string currentException() {
  try {
    // A bare rethrow only works inside a catch block; called with no exception in flight, it ends
    // the program through std::terminate.
    throw;
  } catch (const std::exception& thrown) {
    return "\"" + qovEscapeText(thrown.what()) + "\"";
  } catch (...) {
    return "an exception that is no std::exception";
  }
}

void warnSkipped(const std::string& path, const std::string& why) {
  qovPrintWarning("The plug-in file \"%s\" is skipped: %s.", path.c_str(),
                  why.c_str());
}

void refuse(const std::string& fileName, const std::string& why) {
  printf("\t%s\t\tFail: %s\n", qovEscapeText(fileName).c_str(), why.c_str());
}

// Opening a pipe could wait forever for a writer, so the file is opened
// without waiting first (which refuses pipes, sockets and devices) and
// only a regular file (through links) is loaded.
bool isLoadableFile(const std::string& path) {
  const QovOpenedFile file = qovOpenRegularFile(path, O_RDONLY);
  if (!file.opened()) {
    warnSkipped(path, file.kind != nullptr
                          ? std::string("it is ") + file.kind +
                                ", not a regular file"
                          : "it could not be opened: " + file.reason());
    return false;
  }
  struct stat status;
  const bool described = fstat(file.fd, &status) == 0;
  // errno is saved before close, which may overwrite it.
  const int error = errno;
  close(file.fd);
  if (!described) {
    warnSkipped(path, std::string("it could not be examined: ") +
                          strerror(error));
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    warnSkipped(path, S_ISDIR(status.st_mode)
                          ? "it is a directory, not a regular file"
                          : "it is no regular file");
    return false;
  }
  return true;
}

// dlerror() starts with the path, which the warning names already.
std::string loaderReason(const std::string& path) {
  const char* error = dlerror();
  std::string reason = error != nullptr ? error : "unknown reason";
  const std::string prefix = path + ": ";
  // For path "p/x.so", a reason "p/x.so: text" becomes "text"; a reason that does not start with
  // the path is kept whole.
  if (reason.compare(0, prefix.size(), prefix) == 0) {
    reason.erase(0, prefix.size());
  }
  return reason;
}

}  // namespace

QovModelFactory::QovModelFactory(const std::string& directory)
    : directory_(directory) {
  // The closer runs on every return, and unique_ptr skips it when opendir gave null. errno is read
  // right after the failed call, before anything can change it.
  const std::unique_ptr<DIR, DirCloser> listing(opendir(directory.c_str()));
  if (!listing) {
    directoryFault_ = strerror(errno);
    return;
  }
  directoryOpened_ = true;
  // Entries come in readdir's order, which is unspecified, and that order decides which plug-in
  // keeps a type name that two of them report.
  while (const dirent* entry = readdir(listing.get())) {
    const std::string fileName = entry->d_name;
    if (fileName.find(kPluginSuffix) == std::string::npos) continue;
    loadPlugin(directory, fileName);
  }
}

void QovModelFactory::loadPlugin(const std::string& directory,
                                 const std::string& fileName) {
  const std::string path = directory + "/" + fileName;
  if (!isLoadableFile(path)) return;
  // RTLD_NOW resolves every symbol at load, so a library with an unresolved dependency is refused
  // here rather than when a model calls into it. RTLD_LOCAL keeps its symbols from satisfying
  // libraries loaded later, since every plug-in exports the same names.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    warnSkipped(path, "the loader refused it: " + loaderReason(path));
    return;
  }
  // A rejected library stays loaded with the others until the factory goes.
  libraries.push_back(library);

  const int major = versionOf(library, "QovPluginMajorVersion");
  const int minor = versionOf(library, "QovPluginMinorVersion");
  // Only the major version must match; the minor is printed but never compared, so a 1.3 plug-in
  // is accepted when 1.0 is expected.
  if (major != expectedMajor) {
    printf("\t%s\t\t", fileName.c_str());
    printf("Fail: Invalid interface version (%d.%d instead of %d.%d)\n", major,
           minor, expectedMajor, expectedMinor);
    return;
  }

  if (!sameKernelLayout(library)) {
    refuse(fileName,
           "Built against another layout of the model kernel than this "
           "qovrun; rebuild it from the same sources.");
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

  std::string type;
  try {
    type = identifier();
  } catch (...) {
    refuse(fileName, "Its identifier function threw " + currentException() +
                         "; it is left out.");
    return;
  }
  // The first plug-in to report a type keeps it; a later one is refused and only stays loaded.
  if (registry.count(type) != 0) {
    printf("\t%s\t\t", fileName.c_str());
    printf("Fail: Name \"%s\" is already loaded\n", type.c_str());
    return;
  }
  registry[type] = QovModelFactoryEntry{create, destroy, fileName};
}

QovModelFactory::~QovModelFactory() {
  // Every handle is closed once, including those of libraries refused after loading.
  for (void* library : libraries) dlclose(library);
}

QovModel* QovModelFactory::newModelOfType(const std::string& type) {
  const std::map<std::string, QovModelFactoryEntry>::const_iterator entry =
      registry.find(type);
  if (entry == registry.end()) {
    qovPrintError("Cannot create model \"%s\" becuse it is of unknown type.",
                  type.c_str());
    if (directoryOpened_) {
      printf("\tNo plug-in in \"%s\" provides it.\n",
             shownDirectory().c_str());
    } else {
      printf("\tThe plug-in directory \"%s\" could not be opened: %s.\n",
             shownDirectory().c_str(), directoryFault_.c_str());
    }
    return nullptr;
  }
  return createThrough(entry->second, type);
}

// The plug-in's create function, whose exception must not end qovrun.
QovModel* QovModelFactory::createThrough(const QovModelFactoryEntry& entry,
                                         const std::string& type) {
  try {
    // A null model is reported but still returned, so the caller sees null just as for an unknown
    // type.
    QovModel* model = entry.create();
    if (model == nullptr) {
      qovPrintError("The plug-in \"%s\" made no model of type \"%s\".",
                    entry.fileName.c_str(), type.c_str());
    }
    return model;
  } catch (...) {
    qovPrintError(
        "The plug-in \"%s\" threw %s while it made a model of type \"%s\".",
        entry.fileName.c_str(), currentException().c_str(), type.c_str());
    return nullptr;
  }
}

std::string QovModelFactory::unopenedDirectoryMessage() const {
  return "The plug-in directory \"" + shownDirectory() +
         "\" could not be opened: " + directoryFault_ +
         "; no <model> can be made without it.";
}

std::string QovModelFactory::shownDirectory() const {
  // A relative directory is joined to the working directory, so "plugins" under "/work" shows as
  // "/work/plugins". If getcwd fails, the name is shown as given.
  if (directory_.empty() || directory_[0] == '/') return directory_;
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return directory_;
  return std::string(buffer) + "/" + directory_;
}

void QovModelFactory::deleteModel(QovModel* model) {
  if (model == nullptr) return;
  // The type comes from the model itself, so it must equal the name the plug-in's identifier
  // function reported at load, or nothing is destroyed.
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
  // A null model from newModelOfType gives an empty handle, whose deleter unique_ptr never calls.
  return QovModelHandle(newModelOfType(type), QovModelReturn{this});
}

void QovModelReturn::operator()(QovModel* model) const {
  if (factory != nullptr) factory->deleteModel(model);
}
