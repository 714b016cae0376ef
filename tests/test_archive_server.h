// A PostgreSQL 15 server of the tests' own: made with initdb in a temporary folder,
// password (scram-sha-256) required, listening only on a Unix socket in that folder, and
// stopped at once at the end. Run as root, the server's programs run as the postgres user.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace bt::testutil {

class PostgresServer {
 public:
  static constexpr const char* kBin = "/usr/lib/postgresql/15/bin";
  static constexpr const char* kPassword = "s3cret-Pw!";

  // Null, with the reason in why, when no server can be made here.
  static std::unique_ptr<PostgresServer> Start(std::string& why) {
    if (!std::filesystem::exists(std::string(kBin) + "/initdb")) {
      why = "no PostgreSQL 15 programs in " + std::string(kBin);
      return nullptr;
    }
    std::unique_ptr<PostgresServer> server(new PostgresServer);
    std::string pattern = (std::filesystem::temp_directory_path() / "bt-pg-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      why = "cannot make a temporary folder";
      return nullptr;
    }
    server->dir_ = pattern;
    ::chmod(pattern.c_str(), 0755);
    if (::geteuid() == 0) {
      const passwd* user = ::getpwnam("postgres");
      if (user == nullptr) {
        why = "no postgres user to run the server as";
        return nullptr;
      }
      server->runAs_ = "runuser -u postgres -- ";
      if (::chown(pattern.c_str(), user->pw_uid, user->pw_gid) != 0) {
        why = "cannot give the folder to postgres";
        return nullptr;
      }
    }
    std::ofstream(server->dir_ + "/pw") << kPassword << "\n";
    if (::geteuid() == 0) {
      const passwd* user = ::getpwnam("postgres");
      [[maybe_unused]] const int ignored = ::chown((server->dir_ + "/pw").c_str(), user->pw_uid, user->pw_gid);
    }
    server->port_ = 20000 + static_cast<int>(::getpid() % 20000);
    if (!server->Run("initdb -D " + server->dir_ + "/data -U postgres -A scram-sha-256 --pwfile=" + server->dir_ +
                     "/pw > " + server->dir_ + "/initdb.log 2>&1")) {
      why = "initdb failed (see " + server->dir_ + "/initdb.log)";
      return nullptr;
    }
    if (!server->Resume()) {
      why = "the server did not start (see " + server->dir_ + "/server.log)";
      return nullptr;
    }
    return server;
  }

  ~PostgresServer() {
    if (running_) Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool Resume() {
    running_ = Run("pg_ctl -D " + dir_ + "/data -l " + dir_ + "/server.log -w -o \"-c listen_addresses='' -k " +
                   dir_ + " -p " + std::to_string(port_) + "\" start > /dev/null 2>&1");
    return running_;
  }
  // Kills the server at once, as a crash or a power cut would.
  bool Stop() {
    running_ = false;
    return Run("pg_ctl -D " + dir_ + "/data -m immediate -w stop > /dev/null 2>&1");
  }
  // Runs SQL as the superuser through psql; true on success.
  bool Psql(const std::string& database, const std::string& sql) const {
    return Run("env PGPASSWORD='" + std::string(kPassword) + "' " + std::string(kBin) + "/psql -q -v ON_ERROR_STOP=1 -h " +
                   dir_ + " -p " + std::to_string(port_) + " -U postgres -d " + database + " -c \"" + sql +
                   "\" > /dev/null 2>&1",
               false);
  }

  // A connection text for database with the password given (the right one by default).
  std::string Conninfo(const std::string& database, const std::string& password = kPassword) const {
    return "host=" + dir_ + " port=" + std::to_string(port_) + " user=postgres dbname=" + database +
           " password=" + password;
  }
  std::string Url(const std::string& database) const {
    return "postgresql://postgres@/" + database + "?host=" + dir_ + "&port=" + std::to_string(port_);
  }
  // "host:port/dbname" as the archive names a server.
  std::string Name(const std::string& database) const {
    return dir_ + ":" + std::to_string(port_) + "/" + database;
  }
  const std::string& Dir() const { return dir_; }
  int Port() const { return port_; }

 private:
  PostgresServer() = default;
  bool Run(const std::string& command, bool asServer = true) const {
    const std::string line = (asServer ? runAs_ + std::string(kBin) + "/" : std::string()) + command;
    return std::system(line.c_str()) == 0;
  }

  std::string dir_;
  std::string runAs_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace bt::testutil
