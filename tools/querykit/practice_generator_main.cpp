// cvqk-practice: makes a synthetic practice database for the query suite and, on request, adds the
// practice to the registered suite; also registers the runner library and sets its login password.
//   cvqk-practice --register-library libCvQKRunner.so      lays out the suite (see qk_runner_module.cpp)
//   cvqk-practice --register-library libCvQKRunner.so --suite /srv/CvProQueryKit/
//                                                          ... in that folder, unless one is registered
//                                                          (then it says the folder was not applied)
//   cvqk-practice A81001.db -n 5000 -r A81001              a practice the runner serves as "A81001"
//   cvqk-practice --set-password < file                    the first line becomes the password
#include <CLI/CLI.hpp>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "platform/inproc_component.h"
#include "platform/registry_file.h"
#include "tools/querykit/practice_generator.h"
#include "tools/querykit/query_kit_settings.h"

int main(int argc, char** argv) {
  CLI::App app{"Makes a synthetic practice database for the query suite (no real patient data)."};
  std::string file;
  cvqk::TPracticeRecipe recipe;
  std::string alias;
  std::string suite;
  bool setPassword = false;
  std::string registerLibrary;
  std::string unregisterLibrary;
  app.add_option("file", file, "The practice database to write (replaced when it exists)");
  app.add_option("-n,--patients", recipe.patients, "Number of patients")->capture_default_str()->check(CLI::NonNegativeNumber);
  app.add_option("-s,--seed", recipe.seed, "Seed: the same seed gives the same patients")->capture_default_str();
  app.add_option("-p,--practice-code", recipe.practiceCode, "The practice's code")->capture_default_str();
  app.add_option("-d,--date", recipe.referenceDate, "The data's reference date, YYYY-MM-DD (default today)");
  app.add_option("-r,--register", alias, "Add the practice to the suite under this login alias");
  app.add_option("--suite", suite,
                 "The suite folder (default: the one registered); with --register-library, where the suite is "
                 "laid out unless one is registered already");
  app.add_flag("--set-password", setPassword, "Set the runner's login password, read from the first line of input");
  app.add_option("--register-library", registerLibrary, "Register the runner library first (and lay out the suite)");
  app.add_option("--unregister-library", unregisterLibrary, "Remove the runner library's registration and stop");
  CLI11_PARSE(app, argc, argv);

  try {
    // Options about a practice database are never dropped without a word: refused before anything is done.
    const bool practiceOptions =
        app.count("-n") + app.count("-s") + app.count("-p") + app.count("-d") + app.count("-r") > 0;
    if (file.empty() && (practiceOptions || (!setPassword && registerLibrary.empty() && unregisterLibrary.empty()))) {
      throw std::invalid_argument("No practice database named");
    }
    if (!unregisterLibrary.empty()) {
      const std::string folder = cvqk::TQueryKitSettings::RegisteredFolder();
      z5::platform::UnregisterServerLibrary(unregisterLibrary);
      std::cout << "Unregistered " << unregisterLibrary << "\n";
      if (!folder.empty()) {
        std::cout << "The suite's files stay in " << folder << "; registering again finds them there"
                  << (folder == cvqk::TQueryKitSettings::DefaultFolder() ? "" : " with --suite " + folder) << "\n";
      }
      return 0;
    }
    if (!registerLibrary.empty()) {
      // Registration lays the suite out in the registered folder: name one when there is none, and
      // keep the one a deployment chose, as registering again keeps what a practice has. The folder
      // goes in before the class, so that a client that finds the class finds the suite too.
      const std::string registered = cvqk::TQueryKitSettings::RegisteredFolder();
      const std::string named = cvqk::TQueryKitSettings::FolderName(
          suite.empty() ? cvqk::TQueryKitSettings::DefaultFolder() : suite);
      if (registered.empty()) {
        z5::platform::TRegistryFile().WriteString(cvqk::kQueryKitAppPathsKey, "Path", named);
      } else if (!suite.empty() && named != registered) {
        std::cerr << "cvqk-practice: --suite " << named << " not applied: the suite registered is in " << registered
                  << "; to move it, move its files and change Path in [" << cvqk::kQueryKitAppPathsKey << "] of "
                  << z5::platform::TRegistryFile().FileName() << "\n";
        suite.clear();  // what follows goes to the suite registered, too
      }
      try {
        z5::platform::RegisterServerLibrary(registerLibrary);
      } catch (const std::exception&) {
        if (registered.empty()) z5::platform::TRegistryFile().DeleteKey(cvqk::kQueryKitAppPathsKey);
        throw;
      }
      std::cout << "Registered " << registerLibrary << "; the suite is in "
                << cvqk::TQueryKitSettings::FromRegistry().SuiteFolder() << "\n";
    }
    // The suite a password or a practice goes to: the one named, else the one registered.
    const auto settings = [&] {
      return suite.empty() ? cvqk::TQueryKitSettings::FromRegistry() : cvqk::TQueryKitSettings(suite);
    };
    if (setPassword) {
      std::string password;
      if (!std::getline(std::cin, password) || password.empty()) throw std::invalid_argument("No password given");
      settings().SetPassword(password);
      std::cout << "Password set in " << settings().IniFileName() << "\n";
    }
    if (file.empty()) return 0;
    const auto start = std::chrono::steady_clock::now();
    const auto counts = cvqk::GeneratePractice(file, recipe);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::cout << file << ": " << counts.patients << " patients, " << counts.registrations << " registrations, "
              << counts.observations << " observations, " << counts.medicationIssues << " medication issues in "
              << took.count() << " s\n";
    if (!alias.empty()) {
      settings().SetPractice(alias, std::filesystem::absolute(file).lexically_normal().string());
      std::cout << "Practice " << alias << " added to " << settings().IniFileName() << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "cvqk-practice: " << e.what() << "\n";
    return 1;
  }
}
