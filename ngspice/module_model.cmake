# The code model of one module, with its generics as named parameters:
# from the module's descriptor NAME.json, the model korvel_name (its
# generics and transfer parameters named as in the descriptor, in lower
# case, the generics with their defaults), written as ROOT/MODEL/ifspec.ifs
# and ROOT/MODEL/create.mod, the parameter part of its cfunc.mod (each
# file rewritten only when it changes).
#   korvel_module_model(DESCRIPTOR ROOT MODEL_VARIABLE)
function(korvel_module_model descriptor root model_variable)
  file(READ ${descriptor} _json)
  string(JSON _name GET "${_json}" model)
  string(TOLOWER "${_name}" _lname)
  if(NOT _lname MATCHES "^[a-z][a-z0-9_]*$")
    message(FATAL_ERROR "${descriptor}: the model name ${_name} is no code model name")
  endif()
  set(_model korvel_${_lname})
  set(folder ${root}/${_model})
  set(_transfer num den t)
  set(_keys numerator denominator period)
  foreach(_i RANGE 2)
    list(GET _keys ${_i} _key)
    string(JSON _value ERROR_VARIABLE _missing GET "${_json}" transfer ${_key})
    if(NOT _missing)
      string(TOLOWER "${_value}" _value)
      list(REMOVE_AT _transfer ${_i})
      list(INSERT _transfer ${_i} ${_value})
    endif()
  endforeach()
  list(GET _transfer 0 _num)
  list(GET _transfer 1 _den)
  list(GET _transfer 2 _t)

  set(_tables "")
  set(_values "")
  string(JSON _count LENGTH "${_json}" generics)
  set(_taken ${_transfer} tlead)
  if(_count GREATER 0)
    math(EXPR _last "${_count} - 1")
    foreach(_i RANGE ${_last})
      string(JSON _g GET "${_json}" generics ${_i} name)
      string(JSON _default GET "${_json}" generics ${_i} default)
      string(TOLOWER "${_g}" _g)
      if(NOT _g MATCHES "^[a-z][a-z0-9_]*$" OR _g IN_LIST _taken)
        message(FATAL_ERROR "${descriptor}: the generic ${_g} cannot be a parameter of ${_model}")
      endif()
      list(APPEND _taken ${_g})
      string(APPEND _tables "PARAMETER_TABLE:

Parameter_Name:     ${_g}
Description:        \"generic ${_g}\"
Data_Type:          real
Default_Value:      ${_default}
Limits:             -
Vector:             no
Vector_Bounds:      -
Null_Allowed:       yes


")
      string(APPEND _values "PARAM(${_g}), ")
    endforeach()
  else()
    set(_values "0.0")
  endif()

  file(CONFIGURE OUTPUT ${folder}/ifspec.ifs @ONLY CONTENT "/* Made from ${_name}.json by ngspice/module_model.cmake. */

NAME_TABLE:

Spice_Model_Name:      ${_model}
C_Function_Name:       cm_${_model}
Description:           \"the ${_name} model module with its z-domain transfer\"


PORT_TABLE:

Port_Name:           in               out
Description:         \"input\"          \"output\"
Direction:           in               out
Default_Type:        v                v
Allowed_Types:       [v,vd,i,id]      [v,vd,i,id]
Vector:              no               no
Vector_Bounds:       -                -
Null_Allowed:        no               no


${_tables}PARAMETER_TABLE:

Parameter_Name:     ${_num}                     ${_den}                     ${_t}
Description:        \"numerator in z^-1\"       \"denominator in z^-1\"     \"sampling period\"
Data_Type:          real                      real                      real
Default_Value:      -                         -                         -
Limits:             -                         -                         -
Vector:             yes                       yes                       no
Vector_Bounds:      [1 -]                     [1 -]                     -
Null_Allowed:       no                        no                        no


PARAMETER_TABLE:

Parameter_Name:     tlead
Description:        \"time point this long before each sampling instant (0: none)\"
Data_Type:          real
Default_Value:      0.0
Limits:             [0 -]
Vector:             no
Vector_Bounds:      -
Null_Allowed:       yes


STATIC_VAR_TABLE:

Static_Var_Name:    block                   unmade
Data_Type:          pointer                 int
Description:        \"the module instance\"   \"the instance could not be made\"
")

  file(CONFIGURE OUTPUT ${folder}/create.mod @ONLY CONTENT "
/* The model of ${_name} alone, made from its descriptor: its generics by
   name, in the descriptor's order. */

static korvel_block *create(ARGS)
{
    const double generics[] = {${_values}};
    double num[KORVEL_MAX_COEFFICIENTS], den[KORVEL_MAX_COEFFICIENTS];
    int i;
    int nn = PARAM_SIZE(${_num}), nd = PARAM_SIZE(${_den});

    if (nn > KORVEL_MAX_COEFFICIENTS || nd > KORVEL_MAX_COEFFICIENTS) {
        fail(mif_private, \"more than 256 coefficients\");
        return NULL;
    }
    for (i = 0; i < nn; i++) {
        num[i] = PARAM(${_num}[i]);
    }
    for (i = 0; i < nd; i++) {
        den[i] = PARAM(${_den}[i]);
    }
    return make_block(mif_private, \"${_name}\", generics, ${_count}, num, nn, den, nd,
                      PARAM(${_t}));
}

static double lead(ARGS)
{
    return PARAM_NULL(tlead) ? 0.0 : PARAM(tlead);
}

void cm_${_model}(ARGS)
{
    serve(mif_private);
}
")
  set(${model_variable} ${_model} PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${descriptor})
endfunction()
