# The options are declared once, in the role's argument checks
# (roles/audit/meta/argument_specs.yml): the role's defaults, the actions'
# arguments and the modules' documentation are held to that declaration
# here, and values are checked against it as the actions check them.

from __future__ import annotations

import importlib
import os
import re
import shutil
import tempfile
import unittest

import yaml

from ansible_collections.corvane.audit.plugins.plugin_utils import options

COLLECTION = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))))
# The keys of a declaration that make its behaviour (the descriptions may
# be worded for each place).
BEHAVIOUR = ("type", "default", "choices", "required", "elements")
# Each action whose arguments are an entry point's variables without the
# prefix, with the arguments that are the play's own rather than options.
ACTIONS = {"fleet_report": ("report", {"expect_hosts", "hosts", "limit"}), "run_dir": ("run_dir", {"limit"})}


def behaviour(declaration):
    return {k: declaration[k] for k in BEHAVIOUR if k in declaration and not (k == "required" and not declaration[k])}


def documentation(module):
    return yaml.safe_load(importlib.import_module(
        "ansible_collections.corvane.audit.plugins.modules." + module).DOCUMENTATION)


class DeclaredOnceTest(unittest.TestCase):
    def test_the_roles_defaults_are_the_declared_ones(self):
        with open(os.path.join(COLLECTION, "roles", "audit", "defaults", "main.yml"), encoding="utf-8") as f:
            defaults = yaml.safe_load(f)
        declared = {}
        for entry, declared_entry in options.load_entry_points().items():
            for name, declaration in declared_entry["options"].items():
                with self.subTest(entry=entry, variable=name):
                    # One variable, one declaration, whichever entry point names it.
                    self.assertEqual(behaviour(declared.setdefault(name, declaration)), behaviour(declaration))
                    if "default" in declaration:
                        self.assertIn(name, defaults)
                        self.assertEqual(defaults[name], declaration["default"])
                        self.assertEqual(type(defaults[name]), type(declaration["default"]))
                    else:
                        self.assertNotIn(name, defaults)
        self.assertEqual(set(defaults) - set(declared), set())

    def test_the_actions_arguments_are_the_declared_variables(self):
        for module, (entry, own) in ACTIONS.items():
            doc = documentation(module)["options"]
            action = importlib.import_module("ansible_collections.corvane.audit.plugins.action." + module)
            declared = options.entry_options(entry)
            with self.subTest(module=module):
                self.assertEqual(set(action.ActionModule._VALID_ARGS), set(doc))  # pylint: disable=protected-access
                for argument in set(doc) - own:
                    with self.subTest(argument=argument):
                        self.assertIn(options.PREFIX + argument, declared)
                        self.assertEqual(behaviour(doc[argument]), behaviour(declared[options.PREFIX + argument]))

    def test_the_node_action_takes_no_arguments_and_names_every_variable(self):
        doc = documentation("node_audit")
        self.assertEqual(doc["options"], {})
        text = " ".join(doc["description"])
        named = set(re.findall(r"corvane_audit_[a-z_]+[a-z]", text)) - {"corvane_audit_OPTION"}
        self.assertEqual(named, set(options.entry_options("main")))


class ValidateTest(unittest.TestCase):
    def test_values_against_the_main_entry_point(self):
        run_dir = {"corvane_audit_run_dir": "/srv/run"}
        cases = [
            # (given, the values wanted among the checked ones)
            ({}, {"corvane_audit_binary": "", "corvane_audit_timeout": 300,
                  "corvane_audit_group": "", "corvane_audit_report_binary": ""}),
            ({"corvane_audit_timeout": "45"}, {"corvane_audit_timeout": 45}),
            # Out of range still passes the type: the action's range check refuses it.
            ({"corvane_audit_timeout": 4294967296}, {"corvane_audit_timeout": 4294967296}),
            ({"corvane_audit_settings": {"DESIRED_HUGEPAGES": 1024}},
             {"corvane_audit_settings": {"DESIRED_HUGEPAGES": "1024", "REQUIRED_FIREWALL_PORTS": None,
                                         "CEPH_TUNED_PROFILE": None}}),
        ]
        for given, want in cases:
            with self.subTest(given=given):
                checked, refused = options.validate("main", dict(run_dir, **given))
                self.assertEqual(refused, [])
                self.assertEqual({k: checked[k] for k in want}, want)
        refusals = [
            ({"corvane_audit_timeout": "soon"}, "corvane_audit_timeout"),
            ({"corvane_audit_settings": {"LD_PRELOAD": "x.so"}}, "corvane_audit_settings.LD_PRELOAD"),
            ({"corvane_audit_settings": ["DESIRED_HUGEPAGES"]}, "corvane_audit_settings"),
            ({"corvane_audit_timeout": [300]}, "corvane_audit_timeout"),
        ]
        for given, why in refusals:
            with self.subTest(given=given):
                _, refused = options.validate("main", dict(run_dir, **given))
                self.assertTrue(any(why in r for r in refused), refused)
        _, refused = options.validate("main", {})
        self.assertTrue(any("corvane_audit_run_dir" in r for r in refused), refused)

    def test_the_choices_of_the_report(self):
        base = {"corvane_audit_run_dir": "/srv/run"}
        for level in ("never", "fail", "warn"):
            _, refused = options.validate("report", dict(base, corvane_audit_fail_on=level))
            self.assertEqual(refused, [])
        _, refused = options.validate("report", dict(base, corvane_audit_fail_on="FAIL"))
        self.assertTrue(any("corvane_audit_fail_on" in r for r in refused), refused)

    def test_a_file_without_the_entry_point_is_refused(self):
        scratch = tempfile.mkdtemp(prefix="corvane-unit.")
        self.addCleanup(shutil.rmtree, scratch, True)
        for text in ("argument_specs: {}\n", "argument_specs:\n  main: {}\n", "- a list\n"):
            path = os.path.join(scratch, "checks%d.yml" % len(text))
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            with self.subTest(text=text):
                with self.assertRaises(ValueError):
                    options.entry_options("main", path)


if __name__ == "__main__":
    unittest.main()
