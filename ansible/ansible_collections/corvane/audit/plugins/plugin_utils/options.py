# The collection's options as the role's argument checks declare them
# (roles/audit/meta/argument_specs.yml, the one declaration): the entry
# points' options read once per process, and a set of values checked against
# one of them with Ansible's own validator, defaults filled in.

from __future__ import annotations

import os

import yaml
from ansible.module_utils.common.arg_spec import ArgumentSpecValidator

# The role's argument checks, beside the plugins in the collection.
DECLARATION_FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                         "roles", "audit", "meta", "argument_specs.yml")
# What every variable of the collection starts with.
PREFIX = "corvane_audit_"


# What load_entry_points read, by path.
_LOADED = {}


def load_entry_points(path=DECLARATION_FILE):
    """The entry points of the role's argument checks, {entry point: its
    declaration}, read once per process. This module reads it as it is imported, which
    the actions' import does in the playbook's own process (the linear
    strategy loads each action there before it forks the workers of the
    nodes), so that the workers find it read."""
    if path in _LOADED:
        return _LOADED[path]
    with open(path, encoding="utf-8") as f:
        data = yaml.load(f, Loader=getattr(yaml, "CSafeLoader", yaml.SafeLoader))  # nosec: a safe loader
    entry_points = data.get("argument_specs") if isinstance(data, dict) else None
    if not isinstance(entry_points, dict) or not all(
            isinstance(e, dict) and isinstance(e.get("options"), dict) for e in entry_points.values()):
        raise ValueError("%s holds no argument_specs with options per entry point" % path)
    _LOADED[path] = entry_points
    return entry_points


def entry_options(entry, path=DECLARATION_FILE):
    """The options of one entry point, {variable: its declaration}."""
    try:
        return load_entry_points(path)[entry]["options"]
    except KeyError:
        raise ValueError("%s has no entry point %r" % (path, entry)) from None


def validate(entry, values, path=DECLARATION_FILE, without=()):
    """values (variables of the entry point, any of them left out) checked
    against its declaration, the variables without left out of it: (the
    values with every default filled in and each converted to its declared
    type, [the reasons they are refused])."""
    declared = {name: option for name, option in entry_options(entry, path).items() if name not in without}
    checked = ArgumentSpecValidator(declared).validate(dict(values))
    return checked.validated_parameters, list(checked.error_messages)


def validate_node(given, path=DECLARATION_FILE, without=()):
    """A node's variables of the main entry point (templated) checked as
    validate checks them, a list of values in corvane_audit_settings being
    one comma-separated setting (as ports are written), not the text of the
    list the declared str would make."""
    settings = given.get("corvane_audit_settings")
    if isinstance(settings, dict):
        given = dict(given, corvane_audit_settings={k: ",".join(str(i) for i in v) if isinstance(v, (list, tuple)) else v
                                                    for k, v in settings.items()})
    return validate("main", given, path, without)


def from_task_vars(entry, task_vars, template, skip=(), path=DECLARATION_FILE):
    """The entry point's variables the host sets, each templated (and only
    those: no other variable is looked at), skip left out."""
    return {name: template(task_vars[name]) for name in entry_options(entry, path)
            if name in task_vars and name not in skip}


def short_names(entry, path=DECLARATION_FILE):
    """{argument: variable} for an action whose arguments are the entry
    point's variables without the PREFIX."""
    return {name[len(PREFIX):]: name for name in entry_options(entry, path) if name.startswith(PREFIX)}


def _preload():
    """Reads the declaration at import; a file that cannot be read is
    reported where it is used (a node's error record, a failed task)."""
    try:
        load_entry_points()
    except (OSError, ValueError, yaml.YAMLError):
        pass


_preload()
