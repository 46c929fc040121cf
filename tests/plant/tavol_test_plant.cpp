// What another user of the machine leaves where the program may look, run by
// the end-to-end tests under that user's identity:
//   tavol_test_plant old-guard sem0|open-segment [hold]
//       the system-wide single-instance objects an earlier version used,
//       under their names in TMPDIR, open to every user: a semaphore at 0,
//       or a segment anyone may attach to; they outlive this process. With
//       "hold" it stays attached to them until killed, once it has printed
//       "ready".
//   tavol_test_plant fifo PATH | file PATH | symlink TARGET PATH | remove PATH
//   tavol_test_plant mkdir PATH... | write PATH TEXT | rename FROM TO
//       folders open to all, a file holding TEXT, an entry moved
//   tavol_test_plant link FROM TO
//       a second name of a file
//   tavol_test_plant flock PATH...
//       opens each file it can (to read, without following a link or
//       waiting) and holds an exclusive flock on it; prints "held N" (how
//       many it holds) and "ready", then stays until killed.
//   tavol_test_plant flock-child PATH...
//       takes the flocks as flock does, then leaves them to a child that
//       stays until killed, and ends once the child runs: the table of locks
//       names the taker, which has ended. Prints "held N" and "ready".
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSharedMemory>
#include <QSystemSemaphore>
#include <cstdio>
#include <cstring>

namespace {

// The System V key of the key file that Qt made in the temporary folder for `pattern`.
key_t key_of(const char* pattern) {
  const QDir tmp(QDir::tempPath());
  const QStringList files = tmp.entryList({QLatin1String(pattern)}, QDir::Files);
  if (files.size() != 1) return -1;
  const QByteArray path = QFile::encodeName(tmp.filePath(files.first()));
  ::chmod(path.constData(), 0644);
  return ::ftok(path.constData(), 'Q');
}

// Leaves what was made as it is: Qt would remove it.
[[noreturn]] void leave(bool hold) {
  if (hold) {
    std::printf("ready\n");
    std::fflush(nullptr);
    for (;;) ::pause();
  }
  std::fflush(nullptr);
  ::_exit(0);
}

int old_guard(const char* what, bool hold) {
  if (std::strcmp(what, "sem0") == 0) {
    QSystemSemaphore sem(QStringLiteral("tavol_m_single_instance_sem"), 0, QSystemSemaphore::Create);
    const int id = ::semget(key_of("qipc_systemsem_*"), 1, 0);
    semid_ds ds{};
    if (id < 0 || ::semctl(id, 0, IPC_STAT, &ds) != 0) return 2;
    ds.sem_perm.mode = 0666;
    if (::semctl(id, 0, IPC_SET, &ds) != 0) return 2;
    leave(hold);
  }
  if (std::strcmp(what, "open-segment") == 0) {
    QSharedMemory shm(QStringLiteral("tavol_m_single_instance_key"));
    if (!shm.create(1)) return 2;
    const int id = ::shmget(key_of("qipc_sharedmemory_*"), 0, 0);
    shmid_ds ds{};
    if (id < 0 || ::shmctl(id, IPC_STAT, &ds) != 0) return 2;
    ds.shm_perm.mode = 0666;
    if (::shmctl(id, IPC_SET, &ds) != 0) return 2;
    leave(hold);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], "hold") == 0)) && std::strcmp(argv[1], "old-guard") == 0)
    return old_guard(argv[2], argc == 4);
  if (argc == 3 && std::strcmp(argv[1], "fifo") == 0) return ::mkfifo(argv[2], 0666) == 0 ? 0 : 2;
  if (argc == 3 && std::strcmp(argv[1], "file") == 0) {
    QFile f(QFile::decodeName(argv[2]));
    return f.open(QIODevice::WriteOnly | QIODevice::NewOnly) && f.write("not yours\n") > 0 ? 0 : 2;
  }
  if (argc == 4 && std::strcmp(argv[1], "symlink") == 0) return ::symlink(argv[2], argv[3]) == 0 ? 0 : 2;
  if (argc == 3 && std::strcmp(argv[1], "remove") == 0) return ::unlink(argv[2]) == 0 ? 0 : 2;
  if (argc >= 3 && std::strcmp(argv[1], "mkdir") == 0) {
    for (int i = 2; i < argc; ++i)
      if (::mkdir(argv[i], 0777) != 0 || ::chmod(argv[i], 0777) != 0) return 2;
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
    QFile f(QFile::decodeName(argv[2]));
    const qint64 size = static_cast<qint64>(std::strlen(argv[3]));
    return f.open(QIODevice::WriteOnly | QIODevice::NewOnly) && f.write(argv[3], size) == size ? 0 : 2;
  }
  if (argc == 4 && std::strcmp(argv[1], "rename") == 0) return ::rename(argv[2], argv[3]) == 0 ? 0 : 2;
  if (argc == 4 && std::strcmp(argv[1], "link") == 0) return ::link(argv[2], argv[3]) == 0 ? 0 : 2;
  const bool by_child = argc >= 3 && std::strcmp(argv[1], "flock-child") == 0;
  if (argc >= 3 && (by_child || std::strcmp(argv[1], "flock") == 0)) {
    int held = 0;
    for (int i = 2; i < argc; ++i) {
      const int fd = ::open(argv[i], O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ++held;
    }
    if (!by_child) {
      std::printf("held %d\n", held);
      leave(true);
    }
    int up[2];
    if (::pipe(up) != 0) return 2;
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
      ::close(up[0]);
      const char byte = 1;
      (void)!::write(up[1], &byte, 1);
      ::close(up[1]);
      for (;;) ::pause();
    }
    ::close(up[1]);
    char byte = 0;
    if (::read(up[0], &byte, 1) != 1) return 2;
    std::printf("held %d\nready\n", held);
    std::fflush(nullptr);
    ::_exit(0);
  }
  std::fprintf(stderr,
               "usage: %s old-guard sem0|open-segment [hold] | fifo PATH | file PATH | symlink TARGET PATH | "
               "remove PATH | mkdir PATH... | write PATH TEXT | rename FROM TO | link FROM TO | flock PATH... | "
               "flock-child PATH...\n",
               argv[0]);
  return 1;
}
