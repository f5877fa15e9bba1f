! A Fortran program using an installed state_velk_mod (use state_velk_mod), checked against
! published check values.
program state_velk_consumer
  use, intrinsic :: iso_c_binding, only: c_double, c_float
  use state_velk_mod
  implicit none
  ! Level 2 lies within 1e-5 bar of 200 bar.
  real(c_float), parameter :: zt(2) = [0.0_c_float, 197653.46875_c_float]
  real(c_float) :: t(1, 1), s(1, 1)
  real(c_double) :: rho(1, 1), dt(1, 1), ds(1, 1)
  type(state_velk_eos) :: eos
  integer :: failures, status

  failures = 0
  t = 25.0_c_float
  s = 0.035_c_float

  ! Module interface.
  call init_state('jmcd', zt)
  call state_velk(1, 2, t, s, rhoout=rho, drhodt=dt, drhods=ds)
  call check('module jmcd 200 bar', abs(rho(1, 1) - 1.03165213_c_double) <= 5.0e-9_c_double .and. &
             abs(dt(1, 1) + 0.000329787708_c_double) <= 2.0e-12_c_double .and. &
             abs(ds(1, 1) - 0.74442086_c_double) <= 5.0e-9_c_double)

  ! Object interface.
  status = state_velk_create('mwjf', zt, eos)
  call check('create', status == state_velk_ok)
  status = state_velk_density(eos, 2, t, s, rhoout=rho, drhodt=dt, drhods=ds)
  print '(a,f12.9)', 'object mwjf: rho = ', rho(1, 1)
  call check('object mwjf 200 bar', status == state_velk_ok .and. &
             abs(rho(1, 1) - 1.03165423_c_double) <= 5.0e-9_c_double .and. &
             abs(dt(1, 1) + 0.000329283785_c_double) <= 2.0e-12_c_double .and. &
             abs(ds(1, 1) - 0.74459151_c_double) <= 5.0e-9_c_double)
  status = state_velk_density(eos, 3, t, s, rhoout=rho)
  call check('level outside', status == state_velk_elevel)
  call state_velk_destroy(eos)

  if (failures > 0) error stop 1

contains

  subroutine check(what, ok)
    character(len=*), intent(in) :: what
    logical, intent(in) :: ok
    if (.not. ok) then
      failures = failures + 1
      print '(a)', 'FAILED: '//what
    end if
  end subroutine check

end program state_velk_consumer
